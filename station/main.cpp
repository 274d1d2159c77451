// zentu-station: the operator's window of a test station.
#include "Setup.h"
#include "StationWindow.h"
#include "front/FrontEnd.h"
#include "language/Language.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    const QStringList arguments = startFrontEnd(argc, argv);
    // Its own options before a display is needed.
    const StationOptions options = parseStationOptions(arguments);
    MergedSetup merged;
    // Refused as zentu-run refuses, before the window opens.
    if (const auto ended = mergeCommandLine("zentu-station", options.front, options.error,
                                            stationHelpText, merged))
        return *ended;
    if (const QString why = stationRefusal(merged); !why.isEmpty())
        return sayRefusal("zentu-station", {why, {}});
    RunSetup setup;
    if (const StartRefusal refusal = prepareRun(merged, setup); refusal.refused())
        return sayRefusal("zentu-station", refusal);

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Estação de teste ZENTU"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zentu-bench.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("zentu-station"));
    // The window's own words are Portuguese; those it shares with zentu-run
    // (the server's state) come from the translation.
    useLanguage(Language::Portuguese);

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
