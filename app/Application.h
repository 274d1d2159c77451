// The application-wide set-up the bench and its window tests share.
#pragma once

class QLocale;

// Call once the QApplication exists, before the window is made: the title of
// notices, Qt's own texts in the system's language, the icon and the desktop
// file that docks match the window to.
void setUpApplication();

// Qt's own texts (context menus, standard buttons) in locale's language, from
// Qt's translations; false, leaving them in English, when Qt has none.
bool useQtTranslations(const QLocale &locale);
