#include "Application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyle>
#include <QTranslator>

namespace {

// The window was laid out on Windows, whose group boxes have their caption on
// the frame's top line and the fields just below it inside: Qt's own "Windows"
// style draws them so on every platform (Fusion runs the line across those
// fields), and the whole window in it keeps one look with its notices.
const QString DesignedStyle = QStringLiteral("Windows");

// Made before the QApplication, until that has either kept or replaced it.
QStyle *preferredLook = nullptr;

} // namespace

void preferDesignedLook()
{
#ifndef Q_OS_WIN // there the native look is the one it was designed in
    preferredLook = QApplication::setStyle(DesignedStyle);
#endif
}

void useDesignedLook()
{
    QApplication::setStyle(DesignedStyle);
}

void setUpApplication()
{
    // A style the user chose replaced ours without taking it over.
    if (preferredLook && QApplication::style() != preferredLook)
        delete preferredLook;
    preferredLook = nullptr;
    // The title is the caption of every notice and failure report.
    QApplication::setApplicationDisplayName(QStringLiteral("Aplicação Teste ZENTU"));
    useQtTranslations(QLocale::system());
    // A bitmap: Qt reads PNG itself, SVG only with a plugin of its own.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zentu-bench.png")));
    // Wayland docks find the icon through the desktop file, not the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("zentu-bench"));
}

bool useQtTranslations(const QLocale &locale)
{
    static QTranslator qtTexts;
    QCoreApplication::removeTranslator(&qtTexts);
    if (!qtTexts.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&qtTexts);
}
