// zentu-run: the library's operations from a check script, on one or more ports.
#include "ForwardCommand.h"
#include "Options.h"
#include "QueryCommands.h"
#include "ServerCommand.h"
#include "TerminalPrompter.h"
#include "Usage.h"
#include "front/FrontEnd.h"
#include "front/ServerAccount.h"
#include "model/ShownText.h"
#include "records/Central.h"
#include "records/LineNotices.h"
#include "records/Results.h"
#include "report/JUnitReporter.h"
#include "report/JsonReporter.h"
#include "report/TapReporter.h"
#include "report/TerminalReporter.h"
#include "run/Engine.h"
#include "run/StopSignals.h"
#include "script/Script.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// A port that would not open is shown on stderr too, whatever the report.
class ErrorReporter : public RunListener
{
public:
    void portFailed(const QString &port, const QString &, const QString &text) override
    {
        // Another library of the interface may put controls in its error texts.
        printError(port + QStringLiteral(": ") + shownText(text));
    }
};

// What the station file says to do with a failed unit, for each one, once
// the run is over: the progress lines are done by then.
class FailInstruction : public RunListener
{
public:
    explicit FailInstruction(const QString &todo) : todo_(shownText(todo)) {}
    void runEnded(const UnitRun &run) override
    {
        if (run.status != RunStatus::Interrupted && run.result() == RunResult::Fail)
            failed_.append(QStringLiteral("%1 on %2").arg(shownText(run.serial()), run.port));
    }
    void finished(bool) override
    {
        for (const QString &unit : std::as_const(failed_))
            printError(QStringLiteral("%1 failed: %2").arg(unit, todo_));
    }

private:
    QString todo_;
    QStringList failed_;
};

// Empty when a report can be written at path; else why not. Checked before
// the first step, so a run is never wasted on a report it cannot keep.
QString unwritable(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("is a directory");
    if (info.exists() && !info.isFile()) // a FIFO or a device takes it in place
        return {};
    const QFileInfo dir(info.absolutePath());
    if (!dir.isDir())
        return QStringLiteral("no directory %1").arg(dir.filePath());
    // Replaced whole: a new file is made beside it.
    if (::access(QFile::encodeName(dir.filePath()).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("directory %1 is not writable").arg(dir.filePath());
    return {};
}

int run(const Options &options, RunSetup &setup)
{
    const MergedSetup &merged = setup.merged;
    const QStringList ports = merged.ports();
    const Station &station = setup.station;
    const Script &script = setup.script();
    ResultsDatabase *db = setup.db.get();

    Listeners reporters;
    const bool terminal = !options.json && ::isatty(STDOUT_FILENO);
    // On the terminal the progress lines show it; a line of stderr would tear them.
    if (!terminal || !::isatty(STDERR_FILENO))
        reporters.add(std::make_unique<ErrorReporter>());
    if (options.json)
        reporters.add(std::make_unique<JsonReporter>(stdout));
    else if (terminal)
        reporters.add(std::make_unique<TerminalReporter>(stdout, ports, options.repeat));
    else
        reporters.add(std::make_unique<TapReporter>(stdout));
    JUnitReporter *junit = nullptr;
    if (!options.junit.isEmpty()) {
        auto owned = std::make_unique<JUnitReporter>(options.junit, ports, station);
        junit = owned.get();
        reporters.add(std::move(owned));
    }

    DatabaseReporter *records = nullptr;
    if (db) {
        auto owned = std::make_unique<DatabaseReporter>(*db, station);
        records = owned.get();
        reporters.add(std::move(owned));
    }

    if (!merged.onFail.isEmpty())
        reporters.add(std::make_unique<FailInstruction>(merged.onFail));

    // The line's board hears what the station does from the server it forwards to.
    std::unique_ptr<LineNotices> notices;
    if (!merged.central.isEmpty()) {
        notices = std::make_unique<LineNotices>(merged.central, station.station);
        reporters.add(notices.get());
    }

    RunPlan plan;
    plan.ports = ports;
    plan.labels = merged.serials;
    plan.scriptBytes = setup.loaded.bytes;
    plan.script = &script;
    plan.jobs = options.jobs > 0 ? options.jobs : int(ports.size());
    plan.repeat = options.repeat;
    plan.stopOnFailure = options.stopOnFailure;
    plan.keepGoing = options.keepGoing;
    plan.traceDir = merged.traceDir;
    plan.keepSteps = junit || records;
    StopSignalCatch::install(false);
    std::signal(SIGPIPE, SIG_IGN);
    Interlock interlock(merged.requirements,
                        {merged.db, merged.central, &StopSignalCatch::stopping()});
    if (!merged.requirements.isEmpty())
        plan.admission = [&](const UnitRun &unit) -> std::optional<QString> {
            QString why = interlock.refusal(unit.serial(), unit.line);
            // Stopped while it looked: the stop ends the unit's wait, no verdict.
            if (StopSignalCatch::stopping())
                return std::nullopt;
            return why;
        };
    if (db)
        db->setStop(&StopSignalCatch::stopping());
    // The operator's questions on the terminal, below the progress lines.
    std::unique_ptr<TerminalPrompter> prompter;
    if (script.operatorStep())
        prompter = std::make_unique<TerminalPrompter>(reporters, terminal ? stdout : stderr);
    Engine engine(plan, prompter ? static_cast<RunListener &>(*prompter) : reporters);
    if (prompter) {
        prompter->attach(engine);
        engine.watch(prompter->input(), [&] { prompter->read(); });
    }
    const RunSummary result = runToEnd(engine, StopSignalCatch::fd(), [&] {
        if (StopSignalCatch::take())
            engine.stopAll();
    });
    reporters.finished(result.interrupted);

    if (junit && !junit->error().isEmpty())
        printError(QStringLiteral("%1: %2").arg(options.junit, junit->error()));
    const bool unrecorded = records && !records->error().isEmpty();
    if (unrecorded)
        printError(QStringLiteral("%1: %2").arg(merged.db, records->error()));
    if (!merged.central.isEmpty()) {
        // The run's result stands whatever the server does; what it lacks goes next time.
        const Forwarding f = forwardRuns(merged.central, *db, &StopSignalCatch::stopping());
        // Said after the run: a backlog gone with this run's own, what waits
        // and why; the steady state is for a window that shows it all along.
        const ServerState server =
            ServerState::after(f, records ? int(records->written().size()) : 0);
        for (const ServerLine &line : serverAccount(server, merged.db))
            if (line.tone != ServerLine::Tone::Steady)
                printError(line.text);
        notices->stationState(server.boardState(QStringLiteral("stopped")), f.left + f.aside,
                              f.remedy);
    }
    if (result.interrupted || StopSignalCatch::stopping())
        return 130;
    if (result.openFailed)
        return 3;
    if (result.stepFailed || (junit && !junit->error().isEmpty()) || unrecorded)
        return 1;
    return 0;
}

// The report is drawn with Qt's widgets, which a run never loads: its own
// program, given the command line as it came.
int startReport(char **argv)
{
    const QByteArray program = QFile::encodeName(helperProgram(QStringLiteral("zentu-report")));
    ::execv(program.constData(), argv);
    printError(QStringLiteral("cannot start %1: %2")
                   .arg(QFile::decodeName(program), QString::fromLocal8Bit(std::strerror(errno))));
    return UsageError;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList arguments = startFrontEnd(argc, argv);
    if (arguments.value(1) == u"report")
        return startReport(argv);
    if (isQueryCommand(arguments.value(1)))
        return runQuery(arguments);
    if (arguments.value(1) == u"forward")
        return runForward(arguments);
    if (arguments.value(1) == u"server")
        return runServer(arguments);
    const Options options = parseOptions(arguments);
    MergedSetup merged;
    if (const auto ended =
            mergeCommandLine("zentu-run", options.front, options.error, helpText, merged))
        return *ended;
    if (!options.junit.isEmpty())
        if (const QString why = unwritable(options.junit); !why.isEmpty()) {
            printError(QStringLiteral("%1: %2").arg(options.junit, why));
            return UsageError;
        }
    RunSetup setup;
    if (const StartRefusal refusal = prepareRun(merged, setup); refusal.refused())
        return sayRefusal("zentu-run", refusal);
    if (const Step *asks = setup.script().operatorStep(); asks && !::isatty(STDIN_FILENO)) {
        // The path and the step in one pass: a '%1' in the path stays as written.
        printError(QStringLiteral("%1:%2: %3 waits for the operator's answer, and standard input "
                                  "is no terminal to answer from")
                       .arg(merged.script, QString::number(asks->line),
                            QLatin1StringView(operation(asks->op).name)));
        return UsageError;
    }
    return run(options, setup);
}
