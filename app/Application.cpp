#include "Application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void setUpApplication()
{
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
