/*
 * Builds zentu-run's main command line from the run's own options plus the options it shares with
 * the other front end, and turns a parse into Options. helpText and parseOptions each build a
 * fresh Parser. parseOptions reads the shared options first and returns early on help, version or
 * an error. It then splits each --port into a name and an optional serial and reads the flags.
 * --jobs and --repeat must be whole numbers of at least 1. Each later check that fails overwrites
 * o.error, so the last failure found is the one reported.
 */
#include "Options.h"

#include "ForwardCommand.h"
#include "QueryCommands.h"
#include "ServerCommand.h"
#include "Usage.h"
#include "front/SharedOptions.h"

#include <QCommandLineParser>

namespace {

// The options are members so they outlive their registration with the parser, which is declared
// and built before the constructor adds them.
struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption port{"port",
                            "Checks the device on NAME, the unit SERIAL; repeat for more ports.",
                            "NAME[=SERIAL]"};
    QCommandLineOption jobs{"jobs", "Checks at most N ports at once (default: all).", "N"};
    QCommandLineOption junit{"junit", "Writes a JUnit XML report to FILE.", "FILE"};
    QCommandLineOption json{"json", "Writes one JSON object a step instead of TAP."};
    QCommandLineOption repeat{"repeat", "Runs the script N times on each port.", "N"};
    QCommandLineOption stop{"stop-on-failure", "Stops a port's run at its first failed step."};
    QCommandLineOption keepGoing{"keep-going",
                                 "Runs every step of a unit that stopped answering, where it "
                                 "would be aborted after two silent steps in a row."};
    SharedOptions shared;

    Parser()
    {
        parser.setApplicationDescription(
            "Runs a check script against Zentu devices through libZentu.so.\n"
            "Exit status: 0 every step passed, 1 a step failed or was an error, 2 usage or\n"
            "script error or an output that cannot be written, "
            "3 a port could not be opened, 130 interrupted.");
        // The shared options are named through s, so each one is registered in the position the
        // help lists it.
        const SharedOptions &s = shared;
        parser.addOptions({port, s.station, s.operatorName, s.db, jobs, junit, json, s.trace,
                           repeat, stop, keepGoing, s.requires_, s.stationFile, s.help, s.version});
        shared.addScript(parser);
    }
};

// Sets error only on failure and returns the parsed value either way: "4" gives 4, while "0" or
// "x" set the message. An earlier error survives a valid value.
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
    // Qt's first help line is replaced by the usage of the run, each query, forward and server,
    // followed by the options.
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
    FrontOptions &f = o.front;
    o.error = p.shared.read(p.parser, f);
    if (f.help || f.version || !o.error.isEmpty())
        return o;
    // "COM3=AB12" yields port COM3 with serial AB12. "COM3" yields the whole value as the name
    // with no serial entry, since left(-1) keeps everything. "COM3=" reports an error but still
    // stores an empty serial.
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
    // An explicitly empty --junit is refused rather than taken as no report.
    if (p.parser.values(p.junit).contains(QString()))
        o.error = QStringLiteral("--junit needs a value");
    o.json = p.parser.isSet(p.json);
    o.junit = p.parser.value(p.junit);
    o.stopOnFailure = p.parser.isSet(p.stop);
    o.keepGoing = p.parser.isSet(p.keepGoing);
    // jobs stays 0, meaning every port at once, unless --jobs is given.
    if (p.parser.isSet(p.jobs))
        o.jobs = positive(p.parser.value(p.jobs), "jobs", o.error);
    if (p.parser.isSet(p.repeat))
        o.repeat = positive(p.parser.value(p.repeat), "repeat", o.error);
    return o;
}
