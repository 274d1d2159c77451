/*
 * Sets up a station for the runner tests: setUpStation makes a work directory and a port
 * directory, simulators are started sharing the port directory, numbered scripts are written into
 * the work directory, and the runner is started with an environment pointing at both. setUpStation
 * must run first, as every other member uses those directories, and tearDownStation ends the
 * simulators before removing them. Output is awaited either from a QProcess or from a
 * pseudo-terminal master, and unitRun builds a UnitRun fixture from step rows.
 */
#include "RunnerTesting.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QUuid>

#include <poll.h>
#include <unistd.h>

bool RunnerTesting::setUpStation()
{
    // Restarting the count makes each test's first script check1.zs.
    scripts_ = 0;
    work_ = std::make_unique<QTemporaryDir>();
    ports_ = std::make_unique<QTemporaryDir>();
    return work_->isValid() && ports_->isValid();
}

void RunnerTesting::tearDownStation()
{
    // The simulators go first, while the port directory they share still exists.
    sims_.clear();
    ports_.reset();
    work_.reset();
}

SimProcess &RunnerTesting::startSim(const QString &port, const QStringList &extraArgs)
{
    auto sim = std::make_unique<SimProcess>();
    sim->sharePortDirectory(ports_->path());
    if (!sim->start(port, extraArgs))
        qFatal("zentu-sim %s would not start", qPrintable(port));
    sims_.push_back(std::move(sim));
    return *sims_.back();
}

QString RunnerTesting::writeScript(const QByteArray &text)
{
    // The count rises before use, giving check1.zs, check2.zs and so on; lastScript depends on
    // this numbering.
    const QString path = work_->filePath(QString("check%1.zs").arg(++scripts_));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString RunnerTesting::lastScript() const
{
    // Before any script is written this names check0.zs, which was never made.
    return work_->filePath(QString("check%1.zs").arg(scripts_));
}

QProcessEnvironment RunnerTesting::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENTU_PORT_DIR", ports_->path());
    // The runner reads a station file: the tester's own is not the test's.
    env.insert("XDG_CONFIG_HOME", work_->filePath("config"));
    // Without this, a ZENTU_TRACE in the tester's shell would reach the runner.
    env.remove("ZENTU_TRACE");
    return env;
}

bool RunnerTesting::waitForOutput(QProcess &process, const QByteArray &text)
{
    QByteArray seen;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Each round waits at most 100 ms for the 10 s deadline; seen accumulates, so text split
        // across two reads is still found.
        process.waitForReadyRead(100);
        seen += process.read(1 << 20);
        if (seen.contains(text))
            return true;
    }
    return false;
}

QByteArray RunnerTesting::readAvailable(int master)
{
    QByteArray bytes;
    pollfd ready = {master, POLLIN, 0};
    char buffer[4096];
    ssize_t n;
    // A zero poll timeout drains only what is already there and returns at once, empty when
    // nothing waits.
    while (::poll(&ready, 1, 0) > 0 && (n = ::read(master, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

bool RunnerTesting::readUntil(int master, QByteArray &screen, const QByteArray &text)
{
    QDeadlineTimer deadline(20000);
    // Only text arriving after this call counts, so a match already in screen does not end the
    // wait.
    const qsizetype from = screen.size();
    while (!screen.mid(from).contains(text) && !deadline.hasExpired()) {
        pollfd ready = {master, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // End of file or a read error, as when the other side has closed, ends the wait with
        // false.
        if (n <= 0)
            return false;
        screen.append(buffer, n);
    }
    return screen.mid(from).contains(text);
}

bool RunnerTesting::startRunner(QProcess &process, const QStringList &args,
                                const QProcessEnvironment &env) const
{
    QProcessEnvironment all = environment();
    // The caller's variables override the station's of the same name.
    for (const QString &name : env.keys())
        all.insert(name, env.value(name));
    process.setProcessEnvironment(all);
    process.start(ZENTU_RUN_PATH, args);
    return process.waitForStarted(10000);
}

int RunnerTesting::finishRunner(QProcess &process, int ms)
{
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // -1 stands for both a timeout, after which the process is killed, and a crash; otherwise the
    // exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

UnitRun unitRun(const QString &label, const QString &startedAt, const QList<FixtureStep> &steps)
{
    UnitRun run;
    // A new random id each call, so fixtures built in one test do not share a run id.
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.port = QStringLiteral("UNIT1");
    run.label = label;
    run.firmware = QStringLiteral("2.1.0");
    run.startedAt = QDateTime::fromString(startedAt, Qt::ISODateWithMs);
    // The run lasts a fixed 250 ms from the parsed start time.
    run.endedAt = run.startedAt.addMSecs(250);
    for (const FixtureStep &s : steps) {
        StepRecord r;
        r.port = run.port;
        r.line = s.line;
        r.step = s.step;
        r.outcome = s.outcome;
        r.answer = s.answer;
        r.note = s.note;
        r.repetition = s.repetition;
        for (const StepOutcome a : s.attempts)
            r.attempts.append({a, s.answer, {}, 1});
        // A step counts as measured when either limit is given; its value is set only if the
        // answer parses as a number, so "3.3" gives 3.3 and "OK" gives none.
        r.measured = !s.low.isEmpty() || !s.high.isEmpty();
        if (bool number = false; r.measured && (s.answer.toDouble(&number), number))
            r.value = s.answer.toDouble();
        r.low = s.low;
        r.high = s.high;
        r.unit = s.unit;
        run.add(r, true);
    }
    return run;
}
