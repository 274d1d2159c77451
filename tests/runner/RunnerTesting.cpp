#include "RunnerTesting.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

bool RunnerTesting::setUpStation()
{
    scripts_ = 0;
    work_ = std::make_unique<QTemporaryDir>();
    ports_ = std::make_unique<QTemporaryDir>();
    return work_->isValid() && ports_->isValid();
}

void RunnerTesting::tearDownStation()
{
    sims_.clear();
    ports_.reset();
    work_.reset();
}

SimProcess &RunnerTesting::startSim(const QString &port)
{
    auto sim = std::make_unique<SimProcess>();
    sim->sharePortDirectory(ports_->path());
    if (!sim->start(port))
        qFatal("zentu-sim %s would not start", qPrintable(port));
    sims_.push_back(std::move(sim));
    return *sims_.back();
}

QString RunnerTesting::writeScript(const QByteArray &text)
{
    const QString path = work_->filePath(QString("check%1.zs").arg(++scripts_));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString RunnerTesting::lastScript() const
{
    return work_->filePath(QString("check%1.zs").arg(scripts_));
}

QProcessEnvironment RunnerTesting::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENTU_PORT_DIR", ports_->path());
    env.remove("ZENTU_TRACE");
    return env;
}

bool RunnerTesting::waitForOutput(QProcess &process, const QByteArray &text)
{
    QByteArray seen;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        process.waitForReadyRead(100);
        seen += process.read(1 << 20);
        if (seen.contains(text))
            return true;
    }
    return false;
}

QByteArray RunnerTesting::readAvailable(int master)
{
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    return bytes;
}
