#include "Setup.h"

#include <QCommandLineParser>

namespace {

struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption port{"port", "A fixture on port NAME; repeat for more (1 to 16).", "NAME"};
    QCommandLineOption station{"station", "Names this station (default: the host name).", "NAME"};
    QCommandLineOption operatorName{"operator", "Names who runs the checks.", "NAME"};
    QCommandLineOption db{"db",
                          "Keeps every run in an SQLite FILE, or forwards it to a PostgreSQL "
                          "server (postgresql://HOST/DB, through a local file); both may be given.",
                          "FILE|URI"};
    QCommandLineOption trace{"trace", "Writes each port's line trace into DIR.", "DIR"};
    QCommandLineOption scale{"scale", "Draws the window F times larger than the desktop does.",
                             "F"};
    QCommandLineOption fullscreen{"fullscreen", "Takes the whole screen."};
    QCommandLineOption requires_{"requires",
                                 "Tests a unit only if its latest complete run of SCRIPT (at "
                                 "STATION) passed, as the records say; repeat for more.",
                                 "SCRIPT[@STATION]"};
    QCommandLineOption stationFile{
        "station-file",
        "Reads the station file FILE alone, in place of the system's and the user's.", "FILE"};
    QCommandLineOption help{"help", "Shows this help."};
    QCommandLineOption version{"version", "Shows the version."};

    Parser()
    {
        parser.setApplicationDescription(
            "The operator's window of a test station: scan a unit's label into a fixture's\n"
            "panel and its check script runs there. Options not given come from the station\n"
            "file, ~/.config/zentu-station/station.conf over /etc/zentu/station.conf.");
        parser.addOptions({port, station, operatorName, db, trace, scale, fullscreen, requires_,
                           stationFile, help, version});
        parser.addPositionalArgument("SCRIPT", "The check script (default: the station file's).");
    }
};

} // namespace

QString stationHelpText()
{
    Parser p;
    const QString text = p.parser.helpText();
    return QStringLiteral("Usage: zentu-station [options] [SCRIPT]\n") +
           text.mid(text.indexOf(u'\n') + 1);
}

StationOptions parseStationOptions(const QStringList &arguments)
{
    Parser p;
    StationOptions o;
    if (!p.parser.parse(arguments)) {
        o.error = usageError(p.parser);
        return o;
    }
    o.help = p.parser.isSet(p.help);
    o.version = p.parser.isSet(p.version);
    FrontOptions &f = o.front;
    f.ports = p.parser.values(p.port);
    f.db = p.parser.values(p.db);
    f.station = p.parser.value(p.station);
    f.operatorName = p.parser.value(p.operatorName);
    f.traceDir = p.parser.value(p.trace);
    // The window asks for the operator when the station wants one named.
    f.operatorAsked = true;
    for (const QString &value : p.parser.values(p.requires_))
        if (const auto r = parseRequirement(value, &o.error))
            f.requirements.append(*r);
    o.stationFile = p.parser.value(p.stationFile);
    o.fullscreen = p.parser.isSet(p.fullscreen);
    if (p.parser.isSet(p.scale)) {
        bool ok = false;
        o.scale = p.parser.value(p.scale).toDouble(&ok);
        if (!ok || o.scale < 0.5 || o.scale > 4)
            o.error = QStringLiteral("--scale is a number from 0.5 to 4, not '%1'")
                          .arg(p.parser.value(p.scale));
    }
    const QStringList positional = p.parser.positionalArguments();
    if (positional.size() > 1)
        o.error = QStringLiteral("one script only");
    f.script = positional.value(0);
    return o;
}

QString stationRefusal(const MergedSetup &merged)
{
    if (merged.fixtures.size() > MaxFixtures)
        return QStringLiteral("at most %1 fixtures, not %2")
            .arg(MaxFixtures)
            .arg(merged.fixtures.size());
    return {};
}
