// zentu-station: the operator's window of a test station.
#include "Setup.h"
#include "StationWindow.h"

#include <QApplication>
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
    // Refused as zentu-run refuses, before the window opens.
    const std::optional<StationFile> file = readStationFile(options.stationFile);
    if (!file)
        return UsageError;
    StartRefusal refusal;
    const MergedSetup merged = mergeStationFile(options.front, *file, refusal);
    if (refusal.refused())
        return sayRefusal("zentu-station", refusal);
    if (const QString why = stationRefusal(merged); !why.isEmpty()) {
        error(why);
        return UsageError;
    }
    RunSetup setup;
    if (refusal = prepareRun(merged, setup); refusal.refused())
        return sayRefusal("zentu-station", refusal);

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Estação de teste ZENTU"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zentu-bench.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("zentu-station"));

    StationContext context;
    context.station = setup.station;
    context.fixtures = merged.fixtures;
    context.script = &setup.script();
    context.scriptBytes = setup.loaded.bytes;
    context.serialPattern = merged.serialPattern;
    context.operatorRequired = merged.operatorRequired;
    context.db = setup.db.get();
    context.dbPath = merged.db;
    context.central = merged.central;
    context.traceDir = merged.traceDir;
    context.requirements = merged.requirements;
    context.onFail = merged.onFail;
    // Large type: the desktop's size, larger for a station read from a step away.
    context.pointSize =
        QApplication::font().pointSizeF() * 1.4 * (options.scale > 0 ? options.scale : 1);

    MessageBoxStationNotices notices;
    StationWindow window(context, notices);
    StopSignalWatcher stops;
    QObject::connect(&stops, &StopSignalWatcher::stopAsked, &window, &StationWindow::stopAndClose);
    QObject::connect(&window, &StationWindow::closedAfterStops, &application, &QApplication::quit);
    if (options.fullscreen)
        window.showFullScreen();
    else
        window.show();
    return application.exec();
}
