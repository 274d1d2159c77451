/*
 * Implements the forward command: it parses the options, finds the records from --db or else from
 * the station file, and then takes one of three paths. --check opens the file read-only, prints
 * the backlog and exits. --retry and --drop first confirm each named run is set aside, then put it
 * back or drop it. Drop stops there, while retry falls through to forwarding. Forwarding sends the
 * waiting runs, prints the count and any server lines that are not steady, and maps the outcome to
 * 0, Waiting or UsageError.
 */
#include "ForwardCommand.h"

#include "Usage.h"
#include "front/FrontEnd.h"
#include "front/ServerAccount.h"
#include "front/StationFile.h"
#include "model/ShownText.h"
#include "records/Central.h"
#include "records/Results.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace {

// The exit status while runs still wait to be sent.
constexpr int Waiting = 1;

void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
}

// Prints the error and returns UsageError, so a file that cannot be read exits with the same
// status as a misused command line.
int fail(const QString &text)
{
    printError(text);
    return UsageError;
}

int forwardUsage(const QString &text)
{
    return ::usage(text, QStringLiteral("forward"));
}

// The backlog as it stands; its exit status.
int check(ResultsDatabase &db, const QString &file)
{
    // Column 0 of each set-aside or dropped row is the run id. The exit status is 0 only when
    // nothing waits, even if runs are set aside.
    ResultsDatabase::Backlog backlog;
    if (const QString why = db.backlog(backlog); !why.isEmpty())
        return fail(file + QStringLiteral(": ") + why);
    if (backlog.waiting == 0)
        say(QStringLiteral("no run waits in %1").arg(file));
    else
        say(QStringLiteral("%1 run(s) wait in %2, the oldest started %3")
                .arg(QString::number(backlog.waiting), file, backlog.oldest));
    for (const QStringList &r : backlog.setAside)
        say(QStringLiteral("set aside %1: run %2: %3")
                .arg(r.value(1), r.value(0), shownText(r.value(2))));
    for (const QStringList &r : backlog.dropped)
        say(QStringLiteral("dropped %1: run %2, set aside %3: %4")
                .arg(r.value(3), r.value(0), r.value(1), shownText(r.value(2))));
    return backlog.waiting == 0 ? 0 : Waiting;
}

// Empty when every run named is set aside in the file (dropped or not); else
// why not. None named: every one set aside and not dropped.
QString setAsideNamed(ResultsDatabase &db, const QString &file, QStringList &runIds)
{
    // Dropped runs count as known, so --retry may name a dropped run. A bare --retry fills runIds
    // from the set-aside rows only, which excludes dropped ones. The first unknown id ends the
    // check with its message.
    ResultsDatabase::Backlog backlog;
    if (const QString why = db.backlog(backlog); !why.isEmpty())
        return file + QStringLiteral(": ") + why;
    QStringList known;
    for (const QList<QStringList> *rows : {&backlog.setAside, &backlog.dropped})
        for (const QStringList &r : *rows)
            known.append(r.value(0));
    if (runIds.isEmpty())
        for (const QStringList &r : std::as_const(backlog.setAside))
            runIds.append(r.value(0));
    for (const QString &id : std::as_const(runIds))
        if (!known.contains(id))
            return QStringLiteral("run %1 is not set aside in %2").arg(shownText(id), file);
    return {};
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
    const QCommandLineOption retry{
        "retry", "Puts the runs set aside back among those waiting and sends them: the RUN_IDs "
                 "named (dropped ones too), or every one not dropped."};
    const QCommandLineOption drop{
        "drop", "Keeps the set-aside RUN_IDs in the file only: never sent, no longer said after "
                "every run."};
    const QCommandLineOption help{"help", "Shows this help."};
    parser.addOptions({db, checkOnly, retry, drop, help});
    parser.addPositionalArgument("RUN_ID", "A run set aside, for --retry or --drop.",
                                 "[RUN_ID...]");
    parser.setApplicationDescription(
        "Sends the central server the runs waiting in the station's file, and says what went, "
        "what did not and why.\nExits 0 when nothing waits, 1 when runs still wait, 2 on a "
        "usage error or a misconfiguration.");
    // Dropping the program name leaves "forward" first, which the parser takes as the application
    // name.
    if (!parser.parse(arguments.mid(1)))
        return forwardUsage(usageError(parser));
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Replaces Qt's first help line with the command's own usage line.
        std::fputs(qPrintable(QStringLiteral("Usage: %1\n").arg(QLatin1StringView(ForwardUsage)) +
                              text.mid(text.indexOf(u'\n') + 1)),
                   stdout);
        return 0;
    }
    const bool checking = parser.isSet(checkOnly), retrying = parser.isSet(retry),
               dropping = parser.isSet(drop);
    // Counting the flags as integers rejects any two of the three modes given together.
    if (int(checking) + int(retrying) + int(dropping) > 1)
        return forwardUsage(QStringLiteral("--check, --retry or --drop, one at a time"));
    QStringList runIds = parser.positionalArguments();
    // Run ids are meaningful only to --retry and --drop.
    if (!runIds.isEmpty() && !retrying && !dropping)
        return forwardUsage(QStringLiteral("usage: ") + QLatin1StringView(ForwardUsage));
    // Never all at once: keeping a run from the server is a choice made run by run.
    if (dropping && runIds.isEmpty())
        return forwardUsage(
            QStringLiteral("--drop needs the RUN_ID of each run to keep here only"));
    // --db may be repeated, once for the local file and once for the server URI, so all of its
    // values are read.
    QStringList values = parser.values(db);
    // An empty value is a launcher's unset variable, not the default file.
    if (values.contains(QString()))
        return forwardUsage(QStringLiteral("--db needs a value"));
    // The station file is consulted only when no --db was given. If it cannot be read, the command
    // ends with UsageError.
    if (values.isEmpty()) {
        // As a run finds them: the station file's.
        const std::optional<StationFile> file = readStationFile();
        if (!file)
            return UsageError;
        values = file->db.value_or(QStringList());
    }
    RecordsPlace place = recordsPlace(values);
    if (!place.error.isEmpty())
        return forwardUsage(place.error);
    // Without a named file, the default local database is used.
    if (place.file.isEmpty())
        place.file = defaultLocalDatabase();
    // Only forwarding needs a server: --check and --drop work on the local file alone, while
    // --retry and plain forwarding send.
    if (place.central.isEmpty() && !checking && !dropping)
        return forwardUsage(
            QStringLiteral("no server to forward to: --db URI, here or in the station "
                           "file"));

    // A file that is not there holds nothing, and is not made: a mistyped
    // path must not look like an empty backlog.
    if (!QFileInfo(place.file).isFile())
        return fail(place.file + QStringLiteral(": no such file"));
    ResultsDatabase local;
    // --check opens the file only for reading; the other paths open it to change it.
    if (const QString why = checking ? local.openForReading(place.file) : local.open(place.file);
        !why.isEmpty())
        return fail(place.file + QStringLiteral(": ") + why);
    if (checking)
        return check(local, place.file);
    // The ids are validated before any of them is dropped or put back, so one unknown id changes
    // nothing.
    if (retrying || dropping) {
        if (const QString why = setAsideNamed(local, place.file, runIds); !why.isEmpty())
            return fail(why);
        const QString why = dropping ? local.drop(runIds) : local.putBack(runIds);
        if (!why.isEmpty())
            return fail(place.file + QStringLiteral(": ") + why);
        for (const QString &id : runIds)
            say(dropping ? QStringLiteral("dropped run %1: kept in %2 only, never sent "
                                          "(zentu-run forward --retry %1 sends it)")
                               .arg(id, place.file)
                         : QStringLiteral("run %1 put back to be sent").arg(id));
        // A retry continues into forwarding, so the runs put back are sent at once.
        if (dropping)
            return 0;
    }

    const Forwarding f = forwardRuns(place.central, local);
    say(QStringLiteral("forwarded %1 run(s) to the central database").arg(f.forwarded));
    // What went is said above; what the server left, as after a run.
    for (const ServerLine &line : serverAccount(ServerState::after(f, f.forwarded), place.file))
        if (line.tone != ServerLine::Tone::Steady)
            printError(line.text);
    // A remedy or a newly set-aside run gives UsageError even when some runs were forwarded;
    // otherwise runs still waiting give Waiting.
    if (!f.remedy.isEmpty() || !f.setAside.isEmpty())
        return UsageError;
    return f.left > 0 ? Waiting : 0;
}
