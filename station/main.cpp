// zentu-station: the operator's window of a test station.
#include "Central.h"
#include "FrontEnd.h"
#include "Results.h"
#include "Setup.h"
#include "StationWindow.h"

#include "Zentu.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>

#include <csignal>
#include <cstdio>

namespace {

constexpr int UsageError = 2;

void error(const QString &text)
{
    std::fprintf(stderr, "zentu-station: %s\n", qPrintable(text));
}

} // namespace

int main(int argc, char **argv)
{
    // A file-size limit (ulimit -f) fails the record's write, which the window
    // shows, instead of ending it and its runs unrecorded.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Its own options before a display is needed.
    const StationOptions options = parseStationOptions(arguments);
    if (!options.error.isEmpty()) {
        error(options.error);
        std::fprintf(stderr, "Try 'zentu-station --help'.\n");
        return UsageError;
    }
    if (options.help) {
        std::fputs(qPrintable(stationHelpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zentu-station %s\n", ZENTU_VERSION);
        return 0;
    }
    const std::optional<StationFile> file = readStationFile();
    if (!file)
        return UsageError;
    const StationSetup setup = stationSetup(options, *file);
    if (!setup.error.isEmpty()) {
        error(setup.error);
        return UsageError;
    }

    const LoadedScript loaded = loadScript(setup.script);
    if (!loaded.unreadable.isEmpty())
        error(loaded.unreadable);
    for (const QString &e : loaded.errors)
        std::fprintf(stderr, "%s\n", qPrintable(e));
    if (!loaded.script)
        return UsageError;
    const Script &script = *loaded.script;

    ResultsDatabase db;
    if (!setup.db.isEmpty())
        if (const QString why = openRecords(db, setup.db); !why.isEmpty()) {
            error(QStringLiteral("%1: %2").arg(setup.db, why));
            return UsageError;
        }
    if (!setup.traceDir.isEmpty())
        if (const QString why = makeTraceDirectory(setup.traceDir); !why.isEmpty()) {
            error(why);
            return UsageError;
        }

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Estação de teste ZENTU"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zentu-bench.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("zentu-station"));

    StationContext context;
    context.station = {setup.station,
                       setup.operatorName,
                       QFileInfo(setup.script).fileName(),
                       QString::fromLatin1(loaded.sha256),
                       QStringLiteral(ZENTU_VERSION),
                       libraryVersion()};
    context.fixtures = setup.fixtures;
    context.script = &script;
    context.scriptBytes = loaded.bytes;
    context.serialPattern = setup.serialPattern;
    context.operatorRequired = setup.operatorRequired;
    context.db = setup.db.isEmpty() ? nullptr : &db;
    context.dbPath = setup.db;
    context.central = setup.central;
    context.traceDir = setup.traceDir;
    // Large type: the desktop's size, larger for a station read from a step away.
    context.pointSize =
        QApplication::font().pointSizeF() * 1.4 * (setup.scale > 0 ? setup.scale : 1);

    MessageBoxStationNotices notices;
    StationWindow window(context, notices);
    StopSignalWatcher stops;
    QObject::connect(&stops, &StopSignalWatcher::stopAsked, &window, &StationWindow::stopAndClose);
    QObject::connect(&window, &StationWindow::closedAfterStops, &application, &QApplication::quit);
    if (setup.fullscreen)
        window.showFullScreen();
    else
        window.show();
    return application.exec();
}
