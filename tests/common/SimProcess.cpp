/*
 * Runs zentu-sim with its port directory set both in this process and in the child's environment,
 * then reads the simulator's "ready NAME PATH" line to learn the tty path. command() writes one
 * control line and reads one reply; readLine() serves both start() and command(), so every control
 * line must get a one-line reply or the next read falls out of step. stop() asks the simulator to
 * end, or kills it, and falls back to killing it after five seconds.
 */
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

SimProcess::SimProcess()
{
    // The simulator logs every line to stderr; let it reach the test log.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SimProcess::~SimProcess()
{
    stop();
}

QString SimProcess::executable()
{
    return QStringLiteral(ZENTU_SIM_PATH);
}

bool SimProcess::start(const QString &port, const QStringList &extraArgs)
{
    port_ = port;
    qputenv("ZENTU_PORT_DIR", portDirectory().toLocal8Bit());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENTU_PORT_DIR"), portDirectory());
    process_.setProcessEnvironment(env);
    process_.start(executable(), QStringList{QStringLiteral("--port"), port} + extraArgs);
    if (!process_.waitForStarted(5000))
        return false;

    // "ready NAME /dev/pts/N"
    const QStringList words = readLine(5000).split(' ');
    // "ready COM6 /dev/pts/3" splits into three words and is accepted. A timeout yields an empty
    // line, which splits into one word and fails here, as does a ready line naming another port.
    if (words.size() != 3 || words[0] != QLatin1String("ready") || words[1] != port)
        return false;
    ttyPath_ = words[2];
    return true;
}

bool SimProcess::command(const QString &line)
{
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(1000);
    const QString reply = readLine();
    if (line.startsWith(QLatin1String("plug")) && reply.startsWith(QLatin1String("ready "))) {
        // section(' ', 2) keeps everything from the third word on: "ready U1 /dev/pts/5" gives
        // "/dev/pts/5". The new path is taken because a replug can bring a different terminal.
        ttyPath_ = reply.section(' ', 2);
        return true;
    }
    return reply == QLatin1String("ok");
}

QString SimProcess::readLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process_.canReadLine()) {
        // Each wait uses only the remaining time, so the whole read stays within timeoutMs. It
        // returns empty when the time runs out or when waitForReadyRead fails, for example because
        // the process has ended.
        if (deadline.hasExpired() || !process_.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return QString::fromLocal8Bit(process_.readLine()).trimmed();
}

void SimProcess::stop(bool kill)
{
    if (process_.state() == QProcess::NotRunning)
        return;
    if (kill)
        process_.kill();
    else
        process_.terminate();
    // A process that ignores SIGTERM is killed after five seconds.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

int SimProcess::openRawLine() const
{
    // O_NONBLOCK makes reads on the returned descriptor return at once when nothing is there.
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    const int fd =
        ::open(ttyPath_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

long SimProcess::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The loop stops at end of file, where readLine returns an empty array.
    for (QByteArray line; !(line = status.readLine()).isEmpty();) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}
