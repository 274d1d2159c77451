#include "Scheduler.h"

#include <QDir>
#include <QList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Where the workers are told to put their records.
constexpr int RecordFd = 3;
// How long stopped workers get to finalize the library before they are killed.
constexpr auto StopGrace = std::chrono::seconds(5);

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
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

struct Job
{
    QString port;
    pid_t pid = -1;
    int fd = -1;
    QByteArray pending;
    bool ended = false; // its End or OpenFailed record came
};

QByteArray selfPath()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? QByteArray(path, n) : QByteArray("zentu-run");
}

bool spawn(const RunPlan &plan, Job &job)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;

    const QByteArray exe = selfPath();
    QList<QByteArray> args{exe, "--worker", job.port.toLocal8Bit(), "--repeat",
                           QByteArray::number(plan.repeat)};
    if (plan.stopOnFailure)
        args.append("--stop-on-failure");
    args.append("--");
    args.append(QFile::encodeName(plan.scriptPath));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    QList<QByteArray> env;
    for (char **e = environ; *e; ++e)
        if (plan.traceDir.isEmpty() || !QByteArray(*e).startsWith("ZENTU_TRACE="))
            env.append(*e);
    if (!plan.traceDir.isEmpty())
        env.append("ZENTU_TRACE=" + QFile::encodeName(traceFile(plan.traceDir, job.port)));
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], RecordFd);
    // Only the parent writes standard output.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    const int rc =
        posix_spawn(&job.pid, exe.constData(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    job.fd = fds[0];
    return true;
}

void dispatch(Job &job, const QByteArray &line, Reporter &reporter, RunResult &result)
{
    bool valid = false;
    Record record = fromJsonLine(line, &valid);
    if (!valid)
        return;
    switch (record.kind) {
    case Record::Kind::Opened:
        break;
    case Record::Kind::OpenFailed:
        job.ended = true;
        result.openFailed = true;
        reporter.portFailed(job.port, QStringLiteral("openCom"), record.error);
        break;
    case Record::Kind::Step:
        record.step.port = job.port;
        result.stepFailed = result.stepFailed || !record.step.ok;
        reporter.step(record.step);
        break;
    case Record::Kind::End:
        job.ended = true;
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
    int stops = 0;
    std::chrono::steady_clock::time_point killAt;

    auto stopAll = [&](int signal) {
        for (const Job &job : running)
            ::kill(job.pid, signal);
    };

    while (!queue.isEmpty() || !running.isEmpty()) {
        while (!result.interrupted && !queue.isEmpty() && running.size() < plan.jobs) {
            Job job;
            job.port = queue.takeFirst();
            if (!spawn(plan, job)) {
                result.openFailed = true;
                reporter.portFailed(job.port, QStringLiteral("run"),
                                    QStringLiteral("cannot start a worker"));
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

        if (fds[0].revents & POLLIN) {
            char byte;
            while (::read(signalPipe[0], &byte, 1) == 1) {
                ++stops;
                result.interrupted = true;
            }
            // The first asks the workers to stop cleanly; a second does not wait.
            stopAll(stops > 1 ? SIGKILL : SIGTERM);
            if (stops == 1)
                killAt = std::chrono::steady_clock::now() + StopGrace;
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
            reporter.portEnded(job.port);
            running.removeAt(i);
        }
    }
    return result;
}
