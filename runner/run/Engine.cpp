#include "Engine.h"

#include "Message.h"
#include "PortLine.h"
#include "Worker.h"
#include "model/EngineNote.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped worker gets to finalize the library before it is killed.
constexpr auto StopGrace = std::chrono::seconds(5);
// Stops this close to the first are the same stop: timeout(1) signals the
// runner and then its whole group, a hung-up terminal's kernel and shell each
// send SIGHUP. Only a later one means "do not wait".
constexpr auto SameStop = std::chrono::seconds(1);

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// To a worker's socket: one already gone is no signal that ends a front end.
bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A worker's socket, once running, does not block: its worker reads
        // what it is sent as soon as it waits for it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable = {fd, POLLOUT, 0};
            if (::poll(&writable, 1, -1) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The environment a worker gets: ours, with its own trace or none.
std::vector<QByteArray> workerEnvironment(const QByteArray &trace)
{
    std::vector<QByteArray> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (qstrncmp(*e, "ZENTU_TRACE=", 12) != 0)
            env.emplace_back(*e);
    if (!trace.isEmpty())
        env.push_back("ZENTU_TRACE=" + trace);
    return env;
}

QString endText(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("worker killed by signal %1").arg(WTERMSIG(status));
    return QStringLiteral("worker ended with status %1").arg(WEXITSTATUS(status));
}

} // namespace

struct Engine::Impl
{
    struct Job
    {
        pid_t pid = -1;
        int fd = -1; // its socket: its plan one way, its messages the other
        FrameReader frames;
        UnitRun run;
        bool ended = false; // its End or OpenFailed came
        bool stopped = false;
        int asked = -1;         // the step whose answer its worker waits for
        bool admitting = false; // its worker waits to hear whether its unit is tested
        Clock::time_point killAt;
    };

    Impl(const RunPlan &p, RunListener &l) : plan(p), listener(l), queue(p.ports)
    {
        if (plan.workerProgram.isEmpty())
            plan.workerProgram = workerProgram();
        program = QFile::encodeName(plan.workerProgram);
        for (const Step &step : plan.script->steps)
            expected.append(step.expected());
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        epollError = epoll < 0 ? errno : 0;
    }

    ~Impl()
    {
        for (const auto &job : running) {
            ::kill(job->pid, SIGKILL);
            ::close(job->fd);
            int status = 0;
            while (::waitpid(job->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(epoll);
    }

    RunPlan plan;
    RunListener &listener;
    QStringList queue;
    std::vector<std::unique_ptr<Job>> running;
    QByteArray program;
    QStringList expected; // each step's, made once
    int epoll = -1;
    int epollError = 0; // why there is none: every port fails to start
    // The front end's own descriptors, kept while the engine lives: an
    // event already taken may still name one that is watched no more.
    struct Watched
    {
        int fd = -1;
        std::function<void()> onReadable; // empty once unwatched
    };
    std::vector<std::unique_ptr<Watched>> watched;
    RunSummary summary;
    bool starved = false; // descriptors or processes ran short: none new until one ends
    Clock::time_point stoppedAt;

    // 0 when it runs, else why not (an errno).
    int spawn(Job &job)
    {
        if (epoll < 0)
            return epollError;
        // One socket both ways: the plan (and what more the worker is told)
        // one way, its messages the other, for one descriptor a worker here.
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return errno;
        const QByteArray trace = plan.traceDir.isEmpty()
                                     ? QByteArray()
                                     : QFile::encodeName(traceFile(plan.traceDir, job.run.port));
        std::vector<QByteArray> env = workerEnvironment(trace);
        std::vector<char *> envp;
        for (QByteArray &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char name[] = "zentu-worker";
        char *argv[] = {name, nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Onto itself, a dup2 only clears close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, ends[1], MessageFd);
        // The front end's input is its own (an operator's answers).
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Only the front end writes standard output.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        // Stop signals wait until the worker has its own handlers; none is
        // left ignored or caught as the front end's are.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t stops, defaults;
        sigemptyset(&stops);
        for (const int number : StopSignals)
            sigaddset(&stops, number);
        defaults = stops;
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &stops);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error =
            posix_spawn(&job.pid, program.constData(), &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        if (error != 0) {
            ::close(ends[0]);
            return error;
        }
        job.fd = ends[0];
        const WorkerPlan worker{::getpid(),          job.run.port,       plan.scriptBytes,
                                plan.repeat,         plan.stopOnFailure, plan.keepGoing,
                                bool(plan.admission)};
        // A worker gone before it read its plan says so as its socket ends.
        writeAll(job.fd, encode(worker));
        ::fcntl(job.fd, F_SETFL, O_NONBLOCK);
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.ptr = &job;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, job.fd, &event);
        return 0;
    }

    UnitRun newRun(const QString &port) const
    {
        UnitRun run;
        run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        run.port = port;
        run.line = portLine(port);
        run.label = plan.labels.value(port);
        run.startedAt = QDateTime::currentDateTimeUtc();
        return run;
    }

    void end(UnitRun &run, RunStatus status, const QString &reason)
    {
        run.endedAt = QDateTime::currentDateTimeUtc();
        run.status = status;
        run.reason = reason;
        listener.runEnded(run);
    }

    void start()
    {
        while (!summary.interrupted && !starved && !queue.isEmpty() &&
               qsizetype(running.size()) < plan.jobs) {
            auto job = std::make_unique<Job>();
            job->run = newRun(queue.first());
            const int failure = spawn(*job);
            if (failure != 0 && !running.empty()) {
                // What the running workers hold comes back as they end.
                starved = true;
                return;
            }
            queue.removeFirst();
            if (failure != 0) {
                // Recorded as a port that would not open is: aborted, with why.
                summary.openFailed = true;
                const QString why =
                    QStringLiteral("cannot start a worker: %1").arg(errorText(failure));
                listener.portFailed(job->run.port, QStringLiteral("run"), why);
                end(job->run, RunStatus::Aborted, why);
                continue;
            }
            listener.portStarted(job->run);
            running.push_back(std::move(job));
        }
    }

    // False when the worker is not one of ours: its run is lost.
    bool handle(Job &job, const Message &m)
    {
        switch (m.kind) {
        case Message::Kind::Opened:
            job.run.firmware = m.firmware;
            job.run.deviceId = m.deviceId;
            listener.unitRead(job.run);
            if (plan.admission) {
                job.admitting = true;
                if (const std::optional<QString> why = plan.admission(job.run))
                    admit(job, *why);
            }
            return true;
        case Message::Kind::OpenFailed:
            job.ended = true;
            summary.openFailed = true;
            listener.portFailed(job.run.port, QStringLiteral("openCom"), m.error);
            job.run.status = RunStatus::Aborted;
            job.run.reason = QStringLiteral("openCom: ") + m.error;
            return true;
        case Message::Kind::Question: {
            if (m.index < 0 || m.index >= plan.script->steps.size() || job.asked >= 0)
                return false;
            const Step &step = plan.script->steps[m.index];
            if (operation(step.op).argument != ArgumentKind::Question)
                return false;
            job.asked = m.index;
            OperatorQuestion q;
            q.kind = step.op == OperationId::Prompt ? OperatorQuestion::Kind::Prompt
                                                    : OperatorQuestion::Kind::Ask;
            q.port = job.run.port;
            q.line = step.line;
            q.repetition = m.repetition;
            q.text = step.question;
            q.expected = step.expectation.parts();
            listener.operatorAsked(q);
            return true;
        }
        case Message::Kind::Answer:
        case Message::Kind::Admission:
            return false; // only this side answers
        case Message::Kind::Step: {
            if (m.index < 0 || m.index >= plan.script->steps.size())
                return false;
            const Step &step = plan.script->steps[m.index];
            job.asked = -1;
            StepRecord s;
            s.port = job.run.port;
            s.repetition = m.repetition;
            s.line = step.line;
            s.step = step.source;
            s.outcome = m.outcome;
            s.answer = m.answer;
            s.expected = expected[m.index];
            s.expects = step.expectation.parts();
            s.note = m.note;
            s.ms = m.ms;
            s.measured = step.expectation.measures();
            if (s.measured) {
                s.low = step.expectation.low();
                s.high = step.expectation.high();
                s.unit = step.expectation.unit();
                s.value = decimalNumber(s.answer);
            }
            s.attempts = m.attempts;
            summary.stepFailed = summary.stepFailed || !s.ok();
            job.run.add(s, plan.keepSteps);
            listener.step(s);
            return true;
        }
        case Message::Kind::End:
            job.ended = true;
            job.run.status = m.status;
            job.run.reason = m.reason;
            return true;
        }
        return false;
    }

    // Reads what the worker wrote; false at its end.
    bool drain(Job &job)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(job.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n <= 0)
                return false;
            job.frames.append(buffer, n);
            while (const auto payload = job.frames.next()) {
                const std::optional<Message> m = decodeMessage(*payload);
                if (!m || !handle(job, *m)) {
                    ::kill(job.pid, SIGKILL); // not a worker of ours: its run is lost
                    return false;
                }
            }
            if (job.frames.broken()) {
                ::kill(job.pid, SIGKILL);
                return false;
            }
            if (n < qsizetype(sizeof buffer))
                return true;
        }
    }

    void finish(Job &job)
    {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, job.fd, nullptr);
        ::close(job.fd);
        int status = 0;
        while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (job.ended) {
            // Its own word on how it ended, unless it was stopped from here.
            if (job.stopped && job.run.status == RunStatus::Complete)
                job.run.status = RunStatus::Interrupted;
            end(job.run, job.run.status, job.run.reason);
            return;
        }
        const bool stopped = job.stopped || summary.interrupted;
        if (!stopped) {
            summary.stepFailed = true;
            listener.portFailed(job.run.port, QStringLiteral("run"), endText(status));
        }
        end(job.run, stopped ? RunStatus::Interrupted : RunStatus::Aborted, endText(status));
    }

    void process(int waitMs)
    {
        epoll_event events[64];
        const int ready = ::epoll_wait(epoll, events, 64, waitMs);
        for (int i = 0; i < ready; ++i) {
            if (const auto w =
                    std::find_if(watched.begin(), watched.end(),
                                 [&](const auto &w) { return w.get() == events[i].data.ptr; });
                w != watched.end()) {
                if ((*w)->onReadable)
                    (*w)->onReadable();
                continue;
            }
            Job *job = static_cast<Job *>(events[i].data.ptr);
            if (drain(*job))
                continue;
            finish(*job);
            std::erase_if(running, [job](const auto &j) { return j.get() == job; });
            starved = false;
        }
        const auto now = Clock::now();
        for (const auto &job : running)
            if (job->stopped && now >= job->killAt)
                ::kill(job->pid, SIGKILL);
        start();
    }

    // An empty why admits the unit.
    void admit(Job &job, const QString &why)
    {
        if (!job.admitting || job.stopped)
            return;
        job.admitting = false;
        if (!why.isEmpty()) {
            summary.stepFailed = true;
            listener.portFailed(job.run.port, QStringLiteral("requires"), why);
        }
        Message m;
        m.kind = Message::Kind::Admission;
        m.passed = why.isEmpty();
        m.reason = why;
        // A worker gone meanwhile says so as its socket ends.
        writeAll(job.fd, encode(m));
    }

    void stop(Job &job, int signal)
    {
        if (!job.stopped) {
            job.stopped = true;
            job.killAt = Clock::now() + StopGrace;
        }
        ::kill(job.pid, signal);
    }
};

Engine::Engine(const RunPlan &plan, RunListener &listener)
    : d(std::make_unique<Impl>(plan, listener))
{
}

Engine::~Engine() = default;

void Engine::start()
{
    d->start();
}

int Engine::descriptor() const
{
    return d->epoll;
}

void Engine::process(std::chrono::milliseconds wait)
{
    d->process(int(std::min<qint64>(wait.count(), std::numeric_limits<int>::max())));
}

void Engine::watch(int fd, std::function<void()> onReadable)
{
    auto &w = d->watched.emplace_back(
        std::make_unique<Impl::Watched>(Impl::Watched{fd, std::move(onReadable)}));
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.ptr = w.get();
    ::epoll_ctl(d->epoll, EPOLL_CTL_ADD, fd, &event);
}

void Engine::unwatch(int fd)
{
    for (const auto &w : d->watched)
        if (w->fd == fd && w->onReadable) {
            ::epoll_ctl(d->epoll, EPOLL_CTL_DEL, fd, nullptr);
            w->onReadable = {};
        }
}

std::chrono::milliseconds Engine::timeout() const
{
    auto next = Clock::time_point::max();
    for (const auto &job : d->running)
        if (job->stopped)
            next = std::min(next, job->killAt);
    if (next == Clock::time_point::max())
        return std::chrono::milliseconds::max();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()));
}

bool Engine::done() const
{
    return d->running.empty() && (d->queue.isEmpty() || d->summary.interrupted);
}

void Engine::stop(const QString &port)
{
    for (const auto &job : d->running)
        if (job->run.port == port)
            d->stop(*job, SIGTERM);
    // A port still waiting for a worker never starts.
    if (d->queue.removeAll(port) > 0) {
        UnitRun run = d->newRun(port);
        d->end(run, RunStatus::Interrupted, QString());
    }
}

void Engine::stopAll()
{
    const auto now = Clock::now();
    if (!d->summary.interrupted) {
        d->summary.interrupted = true;
        d->stoppedAt = now;
        for (const auto &job : d->running)
            d->stop(*job, SIGTERM);
    } else if (now - d->stoppedAt >= SameStop) {
        for (const auto &job : d->running)
            d->stop(*job, SIGKILL);
    }
}

void Engine::answer(const QString &port, const OperatorAnswer &answer)
{
    for (const auto &job : d->running) {
        if (job->run.port != port || job->asked < 0 || job->stopped)
            continue;
        // Limits take a number as the operator writes it, and keep it as
        // the number it is.
        const bool number =
            d->plan.script->steps[job->asked].expectation.kind() == Expectation::Kind::Within;
        // One answer to one question: a second call before the next question is ignored.
        job->asked = -1;
        Message m;
        m.kind = Message::Kind::Answer;
        m.passed = answer.passed;
        m.answer = number ? typedNumber(answer.value) : answer.value;
        // A worker gone meanwhile says so as its socket ends.
        writeAll(job->fd, encode(m));
    }
}

void Engine::admit(const QString &port)
{
    for (const auto &job : d->running)
        if (job->run.port == port)
            d->admit(*job, QString());
}

void Engine::refuse(const QString &port, const QString &why)
{
    for (const auto &job : d->running)
        if (job->run.port == port)
            d->admit(*job, why.isEmpty() ? noteText(EngineNote::Refused) : why);
}

RunSummary Engine::summary() const
{
    return d->summary;
}

RunSummary runToEnd(Engine &engine, int wakeFd, const std::function<void()> &onWake)
{
    if (wakeFd >= 0)
        engine.watch(wakeFd, onWake);
    engine.start();
    // One wait a pass, in the engine's own: a step costs no poll of its own.
    while (!engine.done())
        engine.process(std::min(engine.timeout(), std::chrono::milliseconds(1000)));
    return engine.summary();
}

QString helperProgram(const QString &name)
{
    // Where the package puts it, from where it puts the front ends.
    const QString dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString beside = dir + u'/' + name;
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(dir + QStringLiteral("/" ZENTU_WORKER_FROM_BINDIR "/") + name);
}

QString workerProgram()
{
    return helperProgram(QStringLiteral("zentu-worker"));
}

QString traceFile(const QString &dir, const QString &port)
{
    QString name = port;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(dir).filePath(name + QStringLiteral(".trace"));
}
