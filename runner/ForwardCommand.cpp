/*
 * Runs the forward subcommand. It parses its own options and finds the local records file and the
 * central server, from --db or, failing that, from the station file. It then either reports the
 * backlog (--check) or forwards the waiting runs and reports the outcome. Messages for the user go
 * to stdout through say, and problems go to stderr with the zentu-run prefix. The return value is
 * the exit status: 0, Waiting (1) or UsageError (2).
 */
#include "ForwardCommand.h"

#include "Central.h"
#include "FrontEnd.h"
#include "Options.h"
#include "Results.h"
#include "ShownText.h"
#include "StationFile.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace {

constexpr int Waiting = 1;
constexpr int UsageError = 2;

void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
}

int fail(const QString &text)
{
    std::fprintf(stderr, "zentu-run: %s\n", qPrintable(text));
    return UsageError;
}

// Adds the help hint after the message; like fail, it returns UsageError, so a caller can return
// its result directly.
int usage(const QString &text)
{
    fail(text);
    std::fprintf(stderr, "Try 'zentu-run forward --help'.\n");
    return UsageError;
}

// The backlog as it stands; its exit status.
int check(ResultsDatabase &db, const QString &file)
{
    // A backlog read that fails exits 2 rather than 0 or 1, so a caller cannot take an unreadable
    // file for an empty backlog.
    ResultsDatabase::Backlog backlog;
    if (const QString why = db.backlog(backlog); !why.isEmpty())
        return fail(file + QStringLiteral(": ") + why);
    if (backlog.waiting == 0)
        say(QStringLiteral("no run waits in %1").arg(file));
    else
        say(QStringLiteral("%1 run(s) wait in %2, the oldest started %3")
                .arg(QString::number(backlog.waiting), file, backlog.oldest));
    // value() gives an empty string for a short row instead of failing, so a set-aside row missing
    // its reason still prints.
    for (const QStringList &r : backlog.setAside)
        say(QStringLiteral("set aside %1: run %2: %3")
                .arg(r.value(1), r.value(0), shownText(r.value(2))));
    return backlog.waiting == 0 ? 0 : Waiting;
}

} // namespace

int runForward(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db{"db",
                                "The station's SQLite FILE (default: "
                                "~/.local/share/zentu-run/records.db) and the PostgreSQL server "
                                "at URI (default: the station file's).",
                                "FILE|URI"};
    const QCommandLineOption checkOnly{
        "check", "Sends nothing: prints what waits and the runs set aside, and exits 0 only "
                 "when nothing waits."};
    const QCommandLineOption help{"help", "Shows this help."};
    parser.addOptions({db, checkOnly, help});
    parser.setApplicationDescription(
        "Sends the central server the runs waiting in the station's file, and says what went, "
        "what did not and why.\nExits 0 when nothing waits, 1 when runs still wait, 2 on a "
        "usage error or a misconfiguration.");
    // QCommandLineParser skips its list's first entry as the program's name, so dropping
    // arguments' first entry lets the entry after it take that place.
    if (!parser.parse(arguments.mid(1)))
        return usage(usageError(parser));
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Replaces the parser's own first line, its usage line, with ForwardUsage; with no
        // newline, indexOf gives -1 and the whole text is kept.
        std::fputs(qPrintable(QStringLiteral("Usage: %1\n").arg(QLatin1StringView(ForwardUsage)) +
                              text.mid(text.indexOf(u'\n') + 1)),
                   stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("usage: ") + QLatin1StringView(ForwardUsage));
    QStringList values = parser.values(db);
    // An empty value is a launcher's unset variable, not the default file.
    if (values.contains(QString()))
        return usage(QStringLiteral("--db needs a value"));
    if (values.isEmpty()) {
        // As a run finds them: the station file's.
        const std::optional<StationFile> file = readStationFile();
        if (!file)
            return UsageError;
        // A station file without a db setting gives an empty list, which recordsPlace receives
        // just as if no --db had been given.
        values = file->db.value_or(QStringList());
    }
    RecordsPlace place = recordsPlace(values);
    if (!place.error.isEmpty())
        return usage(place.error);
    if (place.file.isEmpty())
        place.file = defaultLocalDatabase();
    const bool checking = parser.isSet(checkOnly);
    // Checking reads only the local file, so only checking may run without a server.
    if (place.central.isEmpty() && !checking)
        return usage(QStringLiteral("no server to forward to: --db URI, here or in the station "
                                    "file"));

    // A file that is not there holds nothing, and is not made: a mistyped
    // path must not look like an empty backlog.
    if (!QFileInfo(place.file).isFile())
        return fail(place.file + QStringLiteral(": no such file"));
    ResultsDatabase local;
    if (const QString why = checking ? local.openForReading(place.file) : local.open(place.file);
        !why.isEmpty())
        return fail(place.file + QStringLiteral(": ") + why);
    if (checking)
        return check(local, place.file);

    const Forwarding f = forwardRuns(place.central, local);
    say(QStringLiteral("forwarded %1 run(s) to the central database").arg(f.forwarded));
    for (const QString &line : forwardingProblems(f, place.file))
        std::fprintf(stderr, "zentu-run: %s\n", qPrintable(line));
    // A remedy to apply or a run set aside exits 2 even when every other run went; otherwise the
    // status is 1 while runs are left and 0 when none are.
    if (!f.remedy.isEmpty() || !f.setAside.isEmpty())
        return UsageError;
    return f.left > 0 ? Waiting : 0;
}
