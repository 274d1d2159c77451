#include "Scheduler.h"

#include "Worker.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// How long stopped workers get to finalize the library before they are killed.
constexpr auto StopGrace = std::chrono::seconds(5);
// Signals this close to the first are the same stop: timeout(1) signals the
// runner and then its whole group, a hung-up terminal's kernel and shell each
// send SIGHUP. Only a later one means "do not wait".
constexpr auto SameStop = std::chrono::seconds(1);

int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void catchSignals()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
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

struct Job
{
    QString port;
    pid_t pid = -1;
    int fd = -1;
    QByteArray pending;
    bool ended = false; // its End or OpenFailed record came
};

// A worker is a fork of this process: the library is loaded and the script
// parsed already, so a port starts at once. Nothing here runs a thread yet.
// 0 when it runs, else why not (an errno).
int spawn(const RunPlan &plan, Job &job, const QList<Job> &running)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    const QByteArray trace = plan.traceDir.isEmpty()
                                 ? QByteArray()
                                 : QFile::encodeName(traceFile(plan.traceDir, job.port));

    std::fflush(stdout);
    std::fflush(stderr);
    // Held back until the worker has its own handlers, so none lands in ours.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (const int number : StopSignals)
        sigaddset(&stops, number);
    sigprocmask(SIG_BLOCK, &stops, &old);
    const pid_t runner = ::getpid();
    job.pid = ::fork();
    const int forkError = errno;
    if (job.pid == 0) {
        // A runner killed outright stops its workers as a signal would.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != runner)
            ::_exit(130);
        ::close(fds[0]);
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        for (const Job &other : running)
            ::close(other.fd);
        // Only the runner writes standard output.
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        if (trace.isEmpty())
            ::unsetenv("ZENTU_TRACE");
        else
            ::setenv("ZENTU_TRACE", trace.constData(), 1);
        const WorkerPlan worker{job.port, *plan.script, plan.repeat, plan.stopOnFailure, fds[1]};
        ::_exit(runWorker(worker));
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(fds[1]);
    if (job.pid < 0) {
        ::close(fds[0]);
        return forkError;
    }
    job.fd = fds[0];
    return 0;
}

void dispatch(Job &job, const QByteArray &line, Reporter &reporter, RunResult &result)
{
    bool valid = false;
    Record record = fromJsonLine(line, &valid);
    if (!valid)
        return;
    switch (record.kind) {
    case Record::Kind::Opened:
        reporter.unitRead(job.port, record.firmware, record.deviceId);
        break;
    case Record::Kind::OpenFailed:
        job.ended = true;
        result.openFailed = true;
        reporter.portFailed(job.port, QStringLiteral("openCom"), record.error);
        reporter.runEnded(job.port, RunStatus::Aborted, QStringLiteral("openCom: ") + record.error);
        break;
    case Record::Kind::Step:
        record.step.port = job.port;
        result.stepFailed = result.stepFailed || !record.step.ok();
        reporter.step(record.step);
        break;
    case Record::Kind::End:
        job.ended = true;
        reporter.runEnded(job.port, record.status, record.reason);
        break;
    }
}

// Reads what the worker wrote; false at its end.
bool drain(Job &job, Reporter &reporter, RunResult &result)
{
    char buffer[8192];
    const ssize_t n = ::read(job.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return true;
    if (n > 0) {
        job.pending.append(buffer, n);
        qsizetype newline;
        while ((newline = job.pending.indexOf('\n')) >= 0) {
            dispatch(job, job.pending.left(newline), reporter, result);
            job.pending.remove(0, newline + 1);
        }
        return true;
    }
    return false;
}

QString endText(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("worker killed by signal %1").arg(WTERMSIG(status));
    return QStringLiteral("worker ended with status %1").arg(WEXITSTATUS(status));
}

} // namespace

QString traceFile(const QString &dir, const QString &port)
{
    QString name = port;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(dir).filePath(name + QStringLiteral(".trace"));
}

RunResult runPorts(const RunPlan &plan, Reporter &reporter)
{
    catchSignals();
    RunResult result;
    QStringList queue = plan.ports;
    QList<Job> running;
    // Set when descriptors or processes ran short: no new worker until one ends.
    bool starved = false;
    std::chrono::steady_clock::time_point stoppedAt, killAt;

    auto stopAll = [&](int signal) {
        for (const Job &job : running)
            ::kill(job.pid, signal);
    };

    while (!queue.isEmpty() || !running.isEmpty()) {
        while (!result.interrupted && !starved && !queue.isEmpty() && running.size() < plan.jobs) {
            Job job;
            job.port = queue.first();
            const int failure = spawn(plan, job, running);
            if (failure != 0 && !running.isEmpty()) {
                // What the running workers hold comes back as they end.
                starved = true;
                break;
            }
            queue.removeFirst();
            if (failure != 0) {
                result.openFailed = true;
                reporter.portFailed(
                    job.port, QStringLiteral("run"),
                    QStringLiteral("cannot start a worker: %1").arg(qt_error_string(failure)));
                continue;
            }
            reporter.portStarted(job.port);
            running.append(job);
        }
        if (running.isEmpty())
            break;

        std::vector<pollfd> fds{{signalPipe[0], POLLIN, 0}};
        for (const Job &job : running)
            fds.push_back({job.fd, POLLIN, 0});
        const int timeout = result.interrupted ? 100 : -1;
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;

        if ((fds[0].revents & POLLIN) && takeSignals()) {
            // The first asks the workers to stop cleanly; a later one does not wait.
            const auto now = std::chrono::steady_clock::now();
            if (!result.interrupted) {
                result.interrupted = true;
                stoppedAt = now;
                killAt = now + StopGrace;
                stopAll(SIGTERM);
            } else if (now - stoppedAt >= SameStop) {
                stopAll(SIGKILL);
            }
        }
        if (result.interrupted && std::chrono::steady_clock::now() > killAt)
            stopAll(SIGKILL);

        for (qsizetype i = running.size() - 1; i >= 0; --i) {
            Job &job = running[i];
            if (!(fds[size_t(i) + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (drain(job, reporter, result))
                continue;
            ::close(job.fd);
            int status = 0;
            while (::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (!job.ended && !result.interrupted) {
                result.stepFailed = true;
                reporter.portFailed(job.port, QStringLiteral("run"), endText(status));
            }
            if (!job.ended)
                reporter.runEnded(job.port,
                                  result.interrupted ? RunStatus::Interrupted : RunStatus::Aborted,
                                  endText(status));
            reporter.portEnded(job.port);
            running.removeAt(i);
            starved = false;
        }
    }
    return result;
}
