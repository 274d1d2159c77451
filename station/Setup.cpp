/*
 * Builds zentu-station's command-line parser afresh for each call and turns the arguments into
 * StationOptions: the options shared with the other front end are read into FrontOptions through
 * SharedOptions, then the window's own ports, scale and fullscreen flag. A bad command line comes
 * back as text in the error field rather than ending the program. The help text comes from the
 * same parser, so it lists the same options that parsing accepts.
 */
#include "Setup.h"

#include "front/SharedOptions.h"

#include <QCommandLineParser>

namespace {

struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption port{"port", "A fixture on port NAME; repeat for more (1 to 16).", "NAME"};
    QCommandLineOption scale{"scale", "Draws the window F times larger than the desktop does.",
                             "F"};
    QCommandLineOption fullscreen{"fullscreen", "Takes the whole screen."};
    SharedOptions shared;

    Parser()
    {
        parser.setApplicationDescription(
            "The operator's window of a test station: scan a unit's label into a fixture's\n"
            "panel and its check script runs there. Options not given come from the station\n"
            "file, ~/.config/zentu-station/station.conf over /etc/zentu/station.conf.");
        const SharedOptions &s = shared;
        parser.addOptions({port, s.station, s.operatorName, s.db, s.trace, scale, fullscreen,
                           s.requires_, s.stationFile, s.help, s.version});
        shared.addScript(parser);
    }
};

} // namespace

QString stationHelpText()
{
    Parser p;
    const QString text = p.parser.helpText();
    // Swaps the parser's own first line for one that names the SCRIPT argument; with no newline in
    // the text, indexOf gives -1 and the whole text is kept.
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
    FrontOptions &f = o.front;
    o.error = p.shared.read(p.parser, f);
    // Help, version or an earlier error return before the window's own options are read.
    if (f.help || f.version || !o.error.isEmpty())
        return o;
    f.ports = p.parser.values(p.port);
    // The window asks for the operator when the station wants one named.
    f.operatorAsked = true;
    o.fullscreen = p.parser.isSet(p.fullscreen);
    if (p.parser.isSet(p.scale)) {
        bool ok = false;
        o.scale = p.parser.value(p.scale).toDouble(&ok);
        // The range is inclusive: 0.5 and 4 pass, while 0.49 or a word such as 'x' sets the error.
        if (!ok || o.scale < 0.5 || o.scale > 4)
            o.error = QStringLiteral("--scale is a number from 0.5 to 4, not '%1'")
                          .arg(p.parser.value(p.scale));
    }
    return o;
}

QString stationRefusal(const MergedSetup &merged)
{
    // An empty result means the window accepts the merged set-up.
    if (merged.fixtures.size() > MaxFixtures)
        return QStringLiteral("at most %1 fixtures, not %2")
            .arg(MaxFixtures)
            .arg(merged.fixtures.size());
    return {};
}
