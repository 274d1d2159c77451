// The application-wide set-up the bench and its window tests share.
#pragma once

class QLocale;

// Call before the QApplication exists: the look the window was designed in
// becomes the application's style, and a user's -style NAME or
// QT_STYLE_OVERRIDE replaces it, as in any Qt program.
void preferDesignedLook();

// The look the window was designed in, whatever the user chose: for tests,
// whose QApplication already exists.
void useDesignedLook();

// Call once the QApplication exists, before the window is made: the title of
// notices, Qt's own texts in the system's language, the icon and the desktop
// file that docks match the window to. Frees the designed look when the user
// chose another.
void setUpApplication();

// Qt's own texts (context menus, standard buttons) in locale's language, from
// Qt's translations; false, leaving them in English, when Qt has none.
bool useQtTranslations(const QLocale &locale);
