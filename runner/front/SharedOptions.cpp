/*
 * Declares the SCRIPT positional argument both front ends share and reads a parsed command line
 * into FrontOptions, giving back the usage error as text, or empty when there is none.
 */
#include "SharedOptions.h"

#include "RunSetup.h"

#include <QCommandLineParser>

void SharedOptions::addScript(QCommandLineParser &parser) const
{
    parser.addPositionalArgument("SCRIPT", "The check script, one step a line (default: the "
                                           "station file's).");
}

QString SharedOptions::read(const QCommandLineParser &parser, FrontOptions &f) const
{
    f.help = parser.isSet(help);
    f.version = parser.isSet(version);
    // Help or version asked for: nothing else is read or checked, so even a bad option does not
    // stop the help.
    if (f.help || f.version)
        return {};
    // An empty name is a launcher's unset variable ("--db $RECORDS"): refused,
    // where taking it as no option at all would run and keep nothing.
    for (const QCommandLineOption *named : {&db, &trace, &stationFile})
        if (parser.values(*named).contains(QString()))
            return QStringLiteral("--%1 needs a value").arg(named->names().first());
    f.station = parser.value(station);
    f.operatorName = parser.value(operatorName);
    f.db = parser.values(db);
    f.traceDir = parser.value(trace);
    f.stationFile = parser.value(stationFile);
    QString error;
    // A requirement parseRequirement refuses is left out of f.requirements; what it leaves in
    // error becomes the usage error.
    for (const QString &value : parser.values(requires_))
        if (const auto r = parseRequirement(value, &error))
            f.requirements.append(*r);
    const QStringList positional = parser.positionalArguments();
    // Two or more positionals override any requirement's error, yet the first is still taken as
    // the script.
    if (positional.size() > 1)
        error = QStringLiteral("one script only");
    // An empty script when none is given, which leaves the station file's script in force.
    f.script = positional.value(0);
    return error;
}
