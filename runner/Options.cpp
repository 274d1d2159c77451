/*
 * Builds zentu-run's command line from one Parser, which holds the QCommandLineParser and its
 * options. Both helpText and parseOptions make a fresh Parser, so the help lists exactly what
 * parsing accepts. parseOptions fills Options in stages and returns at the first stage that sets
 * error. The caller must test error before using any other field.
 */
#include "Options.h"

#include <QCommandLineParser>

namespace {

struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption port{"port", "Checks the device on NAME; repeat for more ports.", "NAME"};
    QCommandLineOption jobs{"jobs", "Checks at most N ports at once (default: all).", "N"};
    QCommandLineOption junit{"junit", "Writes a JUnit XML report to FILE.", "FILE"};
    QCommandLineOption json{"json", "Writes one JSON object a step instead of TAP."};
    QCommandLineOption trace{"trace", "Writes each port's line trace into DIR.", "DIR"};
    QCommandLineOption repeat{"repeat", "Runs the script N times on each port.", "N"};
    QCommandLineOption stop{"stop-on-failure", "Stops a port's run at its first failed step."};
    QCommandLineOption help{"help", "Shows this help."};
    QCommandLineOption version{"version", "Shows the version."};

    Parser()
    {
        parser.setApplicationDescription(
            "Runs a check script against Zentu devices through libZentu.so.\n"
            "Exit status: 0 every step passed, 1 a step failed, 2 usage or script error,\n"
            "3 a port could not be opened, 130 interrupted.");
        parser.addOptions({port, jobs, junit, json, trace, repeat, stop, help, version});
        parser.addPositionalArgument("SCRIPT", "The check script, one step a line.");
    }
};

// Returns the value even when it is rejected; only error tells. Example: '0' or 'ten' give "--jobs
// needs a whole number from 1, not '0'" (or 'ten').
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
    QString text = p.parser.helpText();
    text.replace(QLatin1String("Usage: "), QLatin1String("Usage: zentu-run "));
    return text;
}

Options parseOptions(const QStringList &arguments)
{
    Parser p;
    Options o;
    if (!p.parser.parse(arguments)) {
        o.error = p.parser.errorText();
        return o;
    }
    o.help = p.parser.isSet(p.help);
    o.version = p.parser.isSet(p.version);
    // Help and version skip every later check, so they work without a script or a port.
    if (o.help || o.version)
        return o;

    o.ports = p.parser.values(p.port);
    o.json = p.parser.isSet(p.json);
    o.junit = p.parser.value(p.junit);
    o.traceDir = p.parser.value(p.trace);
    o.stopOnFailure = p.parser.isSet(p.stop);
    // When both --jobs and --repeat are bad, the message names --repeat, the later of the two.
    if (p.parser.isSet(p.jobs))
        o.jobs = positive(p.parser.value(p.jobs), "jobs", o.error);
    if (p.parser.isSet(p.repeat))
        o.repeat = positive(p.parser.value(p.repeat), "repeat", o.error);
    if (!o.error.isEmpty())
        return o;

    const QStringList positional = p.parser.positionalArguments();
    if (positional.size() != 1) {
        o.error = positional.isEmpty() ? QStringLiteral("no script given")
                                       : QStringLiteral("one script only");
        return o;
    }
    o.script = positional.first();
    // Checked after the script, so a missing script is reported before a missing port.
    if (o.ports.isEmpty())
        o.error = QStringLiteral("no --port given");
    // Stops at the first duplicate, comparing names as exact text. Example: --port A --port B
    // --port A gives "port A given twice".
    for (qsizetype i = 0; i < o.ports.size() && o.error.isEmpty(); ++i)
        if (o.ports.indexOf(o.ports[i], i + 1) > 0)
            o.error = QStringLiteral("port %1 given twice").arg(o.ports[i]);
    return o;
}
