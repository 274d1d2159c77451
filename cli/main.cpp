// zentu-run: the library's operations from a check script, on one or more ports.
#include "Central.h"
#include "Engine.h"
#include "ForwardCommand.h"
#include "FrontEnd.h"
#include "LibraryText.h"
#include "LineNotices.h"
#include "Options.h"
#include "QueryCommands.h"
#include "Reporters.h"
#include "Results.h"
#include "Script.h"
#include "StationFile.h"
#include "TerminalPrompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int UsageError = 2;

// Launchers may close standard descriptors. The next file opened would take
// one and receive what is written there: the signal pipe would read an error
// message as stop signals. /dev/null takes their place.
void reopenClosedStandardFds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd)
            return;
    }
}

void error(const QString &text)
{
    std::fprintf(stderr, "zentu-run: %s\n", qPrintable(text));
}

// A port that would not open is shown on stderr too, whatever the report.
class ErrorReporter : public RunListener
{
public:
    void portFailed(const QString &port, const QString &, const QString &text) override
    {
        // Another library of the interface may put controls in its error texts.
        error(port + QStringLiteral(": ") + shownText(text));
    }
};

// Stop signals come through a pipe the run's loop polls beside the engine,
// and a flag the records' waits look at.
int signalPipe[2] = {-1, -1};
std::atomic_bool stopping{false};

void onSignal(int number)
{
    const int saved = errno;
    stopping.store(true);
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void catchSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : StopSignals)
        sigaction(number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// True when a signal came since the last call.
bool takeSignals()
{
    bool any = false;
    char byte;
    while (::read(signalPipe[0], &byte, 1) == 1)
        any = true;
    return any;
}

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

int run(const Options &options, const Script &script, const QByteArray &bytes,
        const QByteArray &sha256)
{
    if (!options.junit.isEmpty())
        if (const QString why = unwritable(options.junit); !why.isEmpty()) {
            error(QStringLiteral("%1: %2").arg(options.junit, why));
            return UsageError;
        }
    ResultsDatabase db;
    if (!options.db.isEmpty())
        if (const QString why = openRecords(db, options.db); !why.isEmpty()) {
            error(QStringLiteral("%1: %2").arg(options.db, why));
            return UsageError;
        }
    for (const QString &port : options.ports)
        if (!exactLibraryText(port)) {
            error(QStringLiteral("port %1 cannot be named in Windows-1252").arg(port));
            return UsageError;
        }
    if (!options.traceDir.isEmpty())
        if (const QString why = makeTraceDirectory(options.traceDir); !why.isEmpty()) {
            error(why);
            return UsageError;
        }

    const Station station{options.station,
                          options.operatorName,
                          QFileInfo(options.script).fileName(),
                          QString::fromLatin1(sha256),
                          QStringLiteral(ZENTU_VERSION),
                          libraryVersion()};
    if (!options.db.isEmpty())
        if (const QString why = tooLongToRecord(station, options.ports, options.serials);
            !why.isEmpty()) {
            error(why);
            return UsageError;
        }

    Listeners reporters;
    const bool terminal = !options.json && ::isatty(STDOUT_FILENO);
    // On the terminal the progress lines show it; a line of stderr would tear them.
    if (!terminal || !::isatty(STDERR_FILENO))
        reporters.add(std::make_unique<ErrorReporter>());
    if (options.json)
        reporters.add(std::make_unique<JsonReporter>(stdout));
    else if (terminal)
        reporters.add(std::make_unique<TerminalReporter>(stdout, options.ports, options.repeat));
    else
        reporters.add(std::make_unique<TapReporter>(stdout));
    JUnitReporter *junit = nullptr;
    if (!options.junit.isEmpty()) {
        auto owned = std::make_unique<JUnitReporter>(options.junit, options.ports, station);
        junit = owned.get();
        reporters.add(std::move(owned));
    }

    DatabaseReporter *records = nullptr;
    if (!options.db.isEmpty()) {
        auto owned = std::make_unique<DatabaseReporter>(db, station);
        records = owned.get();
        reporters.add(std::move(owned));
    }

    // The line's board hears what the station does from the server it forwards to.
    std::unique_ptr<LineNotices> notices;
    if (!options.central.isEmpty()) {
        notices = std::make_unique<LineNotices>(options.central, station.station);
        reporters.add(notices.get());
    }

    RunPlan plan;
    plan.ports = options.ports;
    plan.labels = options.serials;
    plan.scriptBytes = bytes;
    plan.script = &script;
    plan.jobs = options.jobs > 0 ? options.jobs : int(options.ports.size());
    plan.repeat = options.repeat;
    plan.stopOnFailure = options.stopOnFailure;
    plan.keepGoing = options.keepGoing;
    plan.traceDir = options.traceDir;
    plan.keepSteps = junit || records;
    catchSignals();
    Interlock interlock(options.requirements, {options.db, options.central, &stopping});
    if (!options.requirements.isEmpty())
        plan.admission = [&](const UnitRun &unit) -> std::optional<QString> {
            QString why = interlock.refusal(unit.serial(), unit.line);
            // Stopped while it looked: the stop ends the unit's wait, no verdict.
            if (stopping)
                return std::nullopt;
            return why;
        };
    db.setStop(&stopping);
    // The operator's questions on the terminal, below the progress lines.
    std::unique_ptr<TerminalPrompter> prompter;
    if (script.operatorStep())
        prompter = std::make_unique<TerminalPrompter>(reporters, terminal ? stdout : stderr);
    Engine engine(plan, prompter ? static_cast<RunListener &>(*prompter) : reporters);
    if (prompter) {
        prompter->attach(engine);
        engine.watch(prompter->input(), [&] { prompter->read(); });
    }
    const RunResult result = runToEnd(engine, signalPipe[0], [&] {
        if (takeSignals())
            engine.stopAll();
    });
    reporters.finished(result.interrupted);

    if (junit && !junit->error().isEmpty())
        error(QStringLiteral("%1: %2").arg(options.junit, junit->error()));
    const bool unrecorded = records && !records->error().isEmpty();
    if (unrecorded)
        error(QStringLiteral("%1: %2").arg(options.db, records->error()));
    Forwarding f;
    if (!options.central.isEmpty()) {
        // The run's result stands whatever the server does; what it lacks goes next time.
        f = forwardRuns(options.central, db, &stopping);
        // A backlog that went with this run's own is worth a word.
        const qsizetype made = records ? records->written().size() : 0;
        if (f.forwarded > made)
            error(QStringLiteral("central database: %1 waiting run(s) forwarded")
                      .arg(f.forwarded - made));
        for (const QString &line : forwardingProblems(f, options.db))
            error(line);
        notices->stationState(f.remedy.isEmpty() ? QStringLiteral("stopped")
                                                 : QStringLiteral("misconfigured"),
                              f.left + f.aside, f.remedy);
    }
    if (result.interrupted || stopping)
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
    error(QStringLiteral("cannot start %1: %2")
              .arg(QFile::decodeName(program), QString::fromLocal8Bit(std::strerror(errno))));
    return UsageError;
}

} // namespace

int main(int argc, char **argv)
{
    reopenClosedStandardFds();
    // A file-size limit (ulimit -f) then fails the write that reaches it, and
    // the record or report says it could not be written, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (arguments.value(1) == u"report")
        return startReport(argv);
    if (isQueryCommand(arguments.value(1)))
        return runQuery(arguments);
    if (arguments.value(1) == u"forward")
        return runForward(arguments);
    Options options = parseOptions(arguments);
    if (!options.error.isEmpty()) {
        error(options.error);
        std::fprintf(stderr, "Try 'zentu-run --help'.\n");
        return UsageError;
    }
    if (options.help) {
        std::fputs(qPrintable(helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zentu-run %s\n", ZENTU_VERSION);
        return 0;
    }
    // A station's runs from a terminal are as its window's: the same file.
    const std::optional<StationFile> file = readStationFile();
    if (!file)
        return UsageError;
    if (const QString why = withStationFile(options, *file); !why.isEmpty()) {
        error(why);
        std::fprintf(stderr, "Try 'zentu-run --help'.\n");
        return UsageError;
    }
    const LoadedScript loaded = loadScript(options.script);
    if (!loaded.unreadable.isEmpty())
        error(loaded.unreadable);
    for (const QString &e : loaded.errors)
        std::fprintf(stderr, "%s\n", qPrintable(e));
    if (!loaded.script)
        return UsageError;
    const Script &script = *loaded.script;
    if (const Step *asks = script.operatorStep(); asks && !::isatty(STDIN_FILENO)) {
        // The path and the step in one pass: a '%1' in the path stays as written.
        error(QStringLiteral("%1:%2: %3 waits for the operator's answer, and standard input is "
                             "no terminal to answer from")
                  .arg(options.script, QString::number(asks->line),
                       QLatin1StringView(operation(asks->op).name)));
        return UsageError;
    }
    return run(options, script, loaded.bytes, loaded.sha256);
}
