#include "Setup.h"

#include "FrontEnd.h"

#include "Central.h"

#include <QCommandLineParser>
#include <QStandardPaths>
#include <QSysInfo>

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
    QCommandLineOption help{"help", "Shows this help."};
    QCommandLineOption version{"version", "Shows the version."};

    Parser()
    {
        parser.setApplicationDescription(
            "The operator's window of a test station: scan a unit's label into a fixture's\n"
            "panel and its check script runs there. Options not given come from the station\n"
            "file, ~/.config/zentu-station/station.conf over /etc/zentu/station.conf.");
        parser.addOptions(
            {port, station, operatorName, db, trace, scale, fullscreen, help, version});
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
        o.error = p.parser.errorText();
        return o;
    }
    o.help = p.parser.isSet(p.help);
    o.version = p.parser.isSet(p.version);
    o.ports = p.parser.values(p.port);
    o.db = p.parser.values(p.db);
    o.station = p.parser.value(p.station);
    o.operatorName = p.parser.value(p.operatorName).trimmed();
    o.traceDir = p.parser.value(p.trace);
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
    o.script = positional.value(0);
    return o;
}

StationSetup stationSetup(const StationOptions &o, const StationFile &file)
{
    StationSetup s;
    s.station = !o.station.isEmpty() ? o.station : file.name.value_or(QSysInfo::machineHostName());
    s.operatorName = o.operatorName;
    s.script = !o.script.isEmpty() ? o.script : file.script.value_or(QString());
    s.serialPattern = file.serialPattern.value_or(QString());
    s.operatorRequired = file.operatorRequired.value_or(false);
    s.traceDir = o.traceDir;
    s.scale = o.scale;
    s.fullscreen = o.fullscreen;
    if (o.ports.isEmpty())
        s.fixtures = file.fixtures;
    // A port the file knows keeps its fixture's name.
    for (const QString &port : o.ports) {
        Fixture f{port, port};
        for (const Fixture &known : file.fixtures)
            if (known.port == port)
                f.name = known.name;
        s.fixtures.append(f);
    }
    const RecordsPlace records =
        recordsPlace(!o.db.isEmpty() ? o.db : file.db.value_or(QStringList()));
    s.db = records.file;
    s.central = records.central;
    s.error = records.error;
    if (!s.error.isEmpty())
        return s;
    if (s.script.isEmpty())
        s.error = QStringLiteral("no script given, here or in the station file");
    else if (s.fixtures.isEmpty())
        s.error = QStringLiteral("no --port given, here or in the station file");
    else if (s.fixtures.size() > MaxFixtures)
        s.error =
            QStringLiteral("at most %1 fixtures, not %2").arg(MaxFixtures).arg(s.fixtures.size());
    for (qsizetype i = 0; i < s.fixtures.size() && s.error.isEmpty(); ++i)
        for (qsizetype j = i + 1; j < s.fixtures.size(); ++j)
            if (s.fixtures[i].port == s.fixtures[j].port)
                s.error = QStringLiteral("port %1 given twice").arg(s.fixtures[i].port);
    return s;
}
