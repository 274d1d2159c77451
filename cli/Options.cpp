#include "Options.h"

#include "ForwardCommand.h"
#include "QueryCommands.h"
#include "ServerCommand.h"
#include "Usage.h"
#include "front/StationFile.h"

#include <QCommandLineParser>

namespace {

struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption port{"port",
                            "Checks the device on NAME, the unit SERIAL; repeat for more ports.",
                            "NAME[=SERIAL]"};
    QCommandLineOption station{"station", "Names this station (default: the host name).", "NAME"};
    QCommandLineOption operatorName{"operator", "Names who runs the check.", "NAME"};
    QCommandLineOption db{"db",
                          "Keeps every run in an SQLite FILE, or forwards it to a PostgreSQL "
                          "server (postgresql://HOST/DB, through a local file); both may be given.",
                          "FILE|URI"};
    QCommandLineOption jobs{"jobs", "Checks at most N ports at once (default: all).", "N"};
    QCommandLineOption junit{"junit", "Writes a JUnit XML report to FILE.", "FILE"};
    QCommandLineOption json{"json", "Writes one JSON object a step instead of TAP."};
    QCommandLineOption trace{"trace", "Writes each port's line trace into DIR.", "DIR"};
    QCommandLineOption repeat{"repeat", "Runs the script N times on each port.", "N"};
    QCommandLineOption stop{"stop-on-failure", "Stops a port's run at its first failed step."};
    QCommandLineOption keepGoing{"keep-going",
                                 "Runs every step of a unit that stopped answering, where it "
                                 "would be aborted after two silent steps in a row."};
    QCommandLineOption requires_{"requires",
                                 "Tests a unit only if its latest complete run of SCRIPT (at "
                                 "STATION) passed, as the records say; repeat for more.",
                                 "SCRIPT[@STATION]"};
    QCommandLineOption stationFile{
        "station-file",
        "Reads the station file FILE alone (default: /etc/zentu/station.conf, then "
        "~/.config/zentu-station/station.conf over it).",
        "FILE"};
    QCommandLineOption help{"help", "Shows this help."};
    QCommandLineOption version{"version", "Shows the version."};

    Parser()
    {
        parser.setApplicationDescription(
            "Runs a check script against Zentu devices through libZentu.so.\n"
            "Exit status: 0 every step passed, 1 a step failed or was an error, 2 usage or\n"
            "script error or an output that cannot be written, "
            "3 a port could not be opened, 130 interrupted.");
        parser.addOptions({port, station, operatorName, db, jobs, junit, json, trace, repeat, stop,
                           keepGoing, requires_, stationFile, help, version});
        parser.addPositionalArgument("SCRIPT", "The check script, one step a line (default: the "
                                               "station file's).");
    }
};

int positive(const QString &text, const char *name, QString &error)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1)
        error = QStringLiteral("--%1 needs a whole number from 1, not '%2'").arg(name, text);
    return value;
}

} // namespace

QString helpText()
{
    Parser p;
    // Qt's first line names the program from an application object we have not.
    QString text = p.parser.helpText();
    text = QStringLiteral("Usage: zentu-run [options] [SCRIPT]\n") + queryUsages() +
           QStringLiteral("       %1\n").arg(QLatin1StringView(ForwardUsage)) +
           QStringLiteral("       %1\n").arg(QLatin1StringView(ServerUsage)) +
           text.mid(text.indexOf(u'\n') + 1);
    return text;
}

Options parseOptions(const QStringList &arguments)
{
    Parser p;
    Options o;
    if (!p.parser.parse(arguments)) {
        o.error = usageError(p.parser);
        return o;
    }
    o.help = p.parser.isSet(p.help);
    o.version = p.parser.isSet(p.version);
    if (o.help || o.version)
        return o;

    FrontOptions &f = o.front;
    for (const QString &value : p.parser.values(p.port)) {
        const qsizetype equals = value.indexOf(u'=');
        const QString name = value.left(equals);
        f.ports.append(name);
        if (equals >= 0) {
            const QString serial = value.mid(equals + 1).trimmed();
            if (serial.isEmpty())
                o.error = QStringLiteral("--port %1= needs a serial number after '='").arg(name);
            f.serials.insert(name, serial);
        }
    }
    // An empty name is a launcher's unset variable ("--db $RECORDS"): refused,
    // where taking it as no option at all would run and keep nothing.
    for (const QCommandLineOption *output : {&p.db, &p.junit, &p.trace, &p.stationFile})
        if (p.parser.values(*output).contains(QString()))
            o.error = QStringLiteral("--%1 needs a value").arg(output->names().first());
    if (!o.error.isEmpty())
        return o;
    f.station = p.parser.value(p.station);
    f.operatorName = p.parser.value(p.operatorName);
    f.db = p.parser.values(p.db);
    if (const RecordsPlace records = recordsPlace(f.db); !records.error.isEmpty())
        o.error = records.error;
    o.stationFile = p.parser.value(p.stationFile);
    o.json = p.parser.isSet(p.json);
    o.junit = p.parser.value(p.junit);
    f.traceDir = p.parser.value(p.trace);
    o.stopOnFailure = p.parser.isSet(p.stop);
    o.keepGoing = p.parser.isSet(p.keepGoing);
    for (const QString &value : p.parser.values(p.requires_))
        if (const auto r = parseRequirement(value, &o.error))
            f.requirements.append(*r);
    if (p.parser.isSet(p.jobs))
        o.jobs = positive(p.parser.value(p.jobs), "jobs", o.error);
    if (p.parser.isSet(p.repeat))
        o.repeat = positive(p.parser.value(p.repeat), "repeat", o.error);
    if (!o.error.isEmpty())
        return o;

    const QStringList positional = p.parser.positionalArguments();
    if (positional.size() > 1) {
        o.error = QStringLiteral("one script only");
        return o;
    }
    f.script = positional.value(0);
    return o;
}
