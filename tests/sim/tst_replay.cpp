// zentu-sim --replay: a run recorded with zentu-run --trace, played back as the
// device, gives the same script the same steps; a trace it cannot play is refused.
#include "Replay.h"
#include "SimProcess.h"
#include "TapStream.h"
#include "TraceFormat.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

using zentu::sim::OnDivergence;
using zentu::sim::Replay;

namespace {

// What a step did, as its report has it: all but its time and its port.
QStringList steps(const TapStream &tap)
{
    // Each point becomes "ok" or "not ok", followed by every diagnostic key=value except ms and
    // port, joined with spaces. A recorded run on REC and its replay on PLAY can then compare
    // equal even though their timings and port names differ.
    QStringList all;
    for (const TapPoint &point : tap.points) {
        QStringList fields{point.ok ? "ok" : "not ok"};
        for (auto it = point.diagnostic.begin(); it != point.diagnostic.end(); ++it)
            if (it.key() != "ms" && it.key() != "port")
                fields << it.key() + "=" + it.value();
        all << fields.join(' ');
    }
    return all;
}

// Returns the ms diagnostic of the point at index as a number, or -1 when the stream has fewer
// points. The -1 makes the at-least-3000 check in speedScalesTheDial fail rather than pass by
// accident.
double stepMs(const TapStream &tap, int index)
{
    return index < tap.points.size() ? tap.points[index].diagnostic.value("ms").toDouble() : -1;
}

} // namespace

// Records runs of zentu-run against a simulator named REC, then plays the traces back through a
// second simulator named PLAY. Both register in one shared ports directory of a per-test temporary
// directory.
class ReplayTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesDamagedTraces_data();
    void refusesDamagedTraces();
    void refusesWhatIsNoTraceFile_data();
    void refusesWhatIsNoTraceFile();
    void refusedTracePlaysNothing();
    void playsBackWhatWasRecorded_data();
    void playsBackWhatWasRecorded();
    void playsSeveralOpensInTurn();
    void divergesInTheMiddle_data();
    void divergesInTheMiddle();
    void speedScalesTheDial();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    TapStream run(const QString &port, const QByteArray &script, const QString &traceDir = {},
                  const std::function<void()> &whileRunning = {});
    QString record(const QByteArray &script, const QStringList &before,
                   const QStringList &during = {}, TapStream *tap = nullptr);
    bool startReplay(const QString &trace, const QStringList &extraArgs = {});
    QString replyOf(const QString &command);
    QStringList said();

    // Made in init and dropped in cleanup, so each test function and data row gets its own ports
    // directory, script files and traces.
    std::unique_ptr<QTemporaryDir> work_;
    // The replaying simulator started by startReplay; cleanup kills it if a test leaves it
    // running.
    std::unique_ptr<QProcess> replay_;
    // Stdout bytes already read but not yet ending in a newline; kept across replyOf calls so a
    // line split over two reads is joined.
    QByteArray replayOut_;
    // The path of the trace being replayed; a line starting with it and a colon is a report the
    // replay made unprompted.
    QString replayTrace_;
    // Those unprompted lines, in the order they arrived.
    QStringList said_;
    // Only set once a run finishes: a crash gives -1, and a run that never started or timed out
    // leaves the previous value in place.
    int runnerExit_ = -1; // the last run's
    // Counter that prefixes every written file and trace directory, so names never repeat within a
    // test; for example, the third call to writeFile("zs", ...) writes "3.zs".
    int files_ = 0;
};

void ReplayTest::init()
{
    // QTest calls init before every data row, so rows never share simulators, files or traces.
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    QVERIFY(QDir().mkpath(work_->filePath("ports")));
    QFile::setPermissions(work_->filePath("ports"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void ReplayTest::cleanup()
{
    // The replay is killed and waited for before the directory holding its trace and port
    // registration is removed.
    if (replay_) {
        replay_->kill();
        replay_->waitForFinished();
    }
    replay_.reset();
    replayOut_.clear();
    said_.clear();
    work_.reset();
}

QString ReplayTest::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = work_->filePath(QString("%1.%2").arg(++files_).arg(name));
    QFile file(path);
    // A failed or short write aborts the whole test program, since every later check would depend
    // on the missing input.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

TapStream ReplayTest::run(const QString &port, const QByteArray &script, const QString &traceDir,
                          const std::function<void()> &whileRunning)
{
    // Returns an empty TapStream when the runner fails to start or exceeds 60 s; callers treat no
    // points as failure.
    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the runner at the shared ports directory so it finds REC or PLAY by name.
    env.insert("ZENTU_PORT_DIR", work_->filePath("ports"));
    // Drops any ZENTU_TRACE inherited from the environment so only traceDir, passed as --trace,
    // affects the run.
    env.remove("ZENTU_TRACE");
    runner.setProcessEnvironment(env);
    QStringList args{"--port", port};
    if (!traceDir.isEmpty())
        args << "--trace" << traceDir;
    // The script is written to a fresh file and passed as the last argument.
    runner.start(ZENTU_RUN_PATH, args << writeFile("zs", script));
    if (!runner.waitForStarted(5000))
        return {};
    // whileRunning runs on this thread before the 60 s wait begins, so the runner keeps going
    // while the faults are injected.
    if (whileRunning)
        whileRunning();
    if (!runner.waitForFinished(60000)) {
        runner.kill();
        runner.waitForFinished();
        return {};
    }
    runnerExit_ = runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -1;
    // Reads all of stdout at once after exit, parsed as a TAP stream.
    return readTap(runner.readAllStandardOutput());
}

// Runs script against the simulator with its faults, traced; the trace's path.
QString ReplayTest::record(const QByteArray &script, const QStringList &before,
                           const QStringList &during, TapStream *tap)
{
    // The recording simulator lives only for this call, registered as REC in the shared ports
    // directory; a failed start or a refused fault returns an empty path.
    SimProcess sim;
    sim.sharePortDirectory(work_->filePath("ports"));
    if (!sim.start("REC"))
        return {};
    for (const QString &command : before)
        if (!sim.command(command))
            return {};
    // A fresh directory for each recording; the runner names the trace after the port, hence
    // REC.trace.
    const QString dir = work_->filePath(QString("traces%1").arg(++files_));
    const QString trace = dir + "/REC.trace";
    // Faults during the run come once its first request is on the line.
    auto faults = [&] {
        // Polls the growing trace every 5 ms for up to 10 s until a " > " request entry appears,
        // then sends every fault in during. With during empty the loop never runs; on timeout no
        // fault is sent.
        QDeadlineTimer deadline(10000);
        while (!during.isEmpty() && !deadline.hasExpired()) {
            QFile file(trace);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(" > ")) {
                for (const QString &command : during)
                    sim.command(command);
                return;
            }
            QThread::msleep(5);
        }
    };
    const TapStream recorded = run("REC", script, dir, faults);
    if (tap)
        *tap = recorded;
    // A run with no TAP points yields an empty path, which callers check with QVERIFY.
    return recorded.points.isEmpty() ? QString() : trace;
}

bool ReplayTest::startReplay(const QString &trace, const QStringList &extraArgs)
{
    replayTrace_ = trace;
    replay_ = std::make_unique<QProcess>();
    // Keeps stderr apart, so divergencesInTheMiddle can read the divergence messages there while
    // stdout carries only control replies.
    replay_->setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENTU_PORT_DIR", work_->filePath("ports"));
    replay_->setProcessEnvironment(env);
    replay_->start(SimProcess::executable(),
                   QStringList{"--port", "PLAY", "--replay", trace} + extraArgs);
    // Only reads, sending nothing: the simulator must first announce "ready PLAY " before any
    // runner can use the port.
    return replay_->waitForStarted(5000) && replyOf({}).startsWith("ready PLAY ");
}

// The next line on the replay's control output that is no divergence or end
// it said on its own; command first, when there is one.
QString ReplayTest::replyOf(const QString &command)
{
    // An empty command means only read: startReplay uses this for the ready line, and
    // divergesInTheMiddle uses it to drain output after exit.
    if (!command.isEmpty()) {
        replay_->write(command.toUtf8() + "\n");
        replay_->waitForBytesWritten(1000);
    }
    QDeadlineTimer deadline(10000);
    for (;;) {
        replayOut_ += replay_->readAllStandardOutput();
        qsizetype end;
        // Takes complete lines off the front of the buffer; a trailing partial line waits for the
        // next read.
        while ((end = replayOut_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(replayOut_.left(end));
            replayOut_.remove(0, end + 1);
            // Lines prefixed with "trace:" are collected in said_ and skipped, so the reply to the
            // command is the first other line.
            if (!line.startsWith(replayTrace_ + ":"))
                return line;
            said_ << line;
        }
        // An empty string means no reply within 10 s, or no more output, for example after the
        // process has exited.
        if (deadline.hasExpired() || !replay_->waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
}

QStringList ReplayTest::said()
{
    return said_;
}

void ReplayTest::refusesDamagedTraces_data()
{
    QTest::addColumn<QByteArray>("trace");
    // Each error's number is the 1-based trace line that fails; entries read "<microseconds>
    // <mark> <text>".
    QTest::addColumn<QString>("error"); // after "PATH:"

    const QByteArray open = "0 # open /dev/pts/3\n";
    // A request entry at 10 µs whose frame, escapes included, is whole; compare the "request not a
    // whole frame" row, which lacks them.
    const QByteArray ver = "10 > \\r\\n@5 VER\\r\\n\n";
    QTest::addRow("empty") << QByteArray() << " empty, not a trace";
    QTest::addRow("not a trace at all") << QByteArray("hello world\n")
                                        << "1: not a trace entry (expected '<microseconds> "
                                           "<mark> <text>')";
    QTest::addRow("no open first") << ver << "1: not a trace: it starts with no open";
    QTest::addRow("truncated: no line end") << open + ver + "20 < @5 OK 2."
                                            << "3: truncated: the last entry has no line end";
    QTest::addRow("unknown mark") << open + "5 * hello\n"
                                  << "2: unknown mark '*'";
    QTest::addRow("bad escape") << open + "5 ! !a\\q\n"
                                << "2: bad escape";
    QTest::addRow("raw control byte") << open + "5 ! !a\x01\n"
                                      << "2: control byte in an entry";
    // One microsecond past the 10^12 µs limit, about 11.6 days.
    QTest::addRow("time past eleven days") << open + "1000000000001 ! !x\n"
                                           << "2: a time past 1000000000000 microseconds";
    QTest::addRow("time runs backwards") << open + ver + "5 < @5 OK 2.1.0\n"
                                         << "3: time runs backwards";
    QTest::addRow("answer to no request") << open + "5 < @5 OK\n"
                                          << "2: an answer to no request waiting for it";
    // The only request waiting is tagged @5, so an @6 answer matches nothing.
    QTest::addRow("answer with another tag") << open + ver + "20 < @6 OK\n"
                                             << "3: an answer to no request waiting for it";
    QTest::addRow("request not a whole frame") << open + "5 > @5 VER\n"
                                               << "2: a request that is not a whole frame";
    QTest::addRow("unknown note") << open + "5 # hello\n"
                                  << "2: unknown note 'hello'";
    QTest::addRow("entry after close") << open + "5 # close\n6 ! !x\n"
                                       << "3: an entry with no open before it";
    // After the size-limit note even a new open is refused, unlike after close, where an entry
    // only needs an open first.
    QTest::addRow("entry after the size limit")
        << open + "5 # trace stopped: size limit of 16 MiB reached\n0 # open /dev/pts/3\n"
        << "3: an entry after the trace stopped";
    // The entry's prefix plus MaxEntry characters is longer than the limit the message names.
    QTest::addRow("line past the entry limit")
        << open + "5 ? " + QByteArray(qsizetype(zentu::trace::MaxEntry), 'x') + "\n"
        << QString("2: line longer than %1 bytes: not a trace entry").arg(zentu::trace::MaxEntry);
}

void ReplayTest::refusesDamagedTraces()
{
    QFETCH(QByteArray, trace);
    QFETCH(QString, error);
    const QString path = writeFile("trace", trace);
    std::string why;
    // Loading must fail, leaving why as the path, a colon and the row's expected text.
    QVERIFY(!Replay::load(path.toStdString(), 1, OnDivergence::Model, why));
    QCOMPARE(QString::fromStdString(why), path + ":" + error);
}

void ReplayTest::refusesWhatIsNoTraceFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    // Checked in one reading and played in another, a trace must read the same twice.
    QTest::addRow("a device") << "/dev/null"
                              << "/dev/null: not a regular file";
    QTest::addRow("a directory") << "/"
                                 << "/: not a regular file";
    // The missing-file row expects the system's error text after the path.
    QTest::addRow("missing") << "/nonexistent/t.trace"
                             << "/nonexistent/t.trace: No such file or directory";
}

void ReplayTest::refusesWhatIsNoTraceFile()
{
    QFETCH(QString, path);
    std::string why;
    QVERIFY(!Replay::load(path.toStdString(), 1, OnDivergence::Model, why));
    QTEST(QString::fromStdString(why), "error");
}

void ReplayTest::refusedTracePlaysNothing()
{
    const QString path = writeFile("trace", "0 # open /dev/pts/3\n5 ! !a\n3 ! !b\n");
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENTU_PORT_DIR", work_->filePath("ports"));
    sim.setProcessEnvironment(env);
    sim.start(SimProcess::executable(), {"--port", "PLAY", "--replay", path});
    QVERIFY(sim.waitForFinished(10000));
    // Exit code 2 with nothing on stdout (not even a ready line) and no PLAY link in the ports
    // directory: nothing was played.
    QCOMPARE(sim.exitCode(), 2);
    QCOMPARE(sim.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromUtf8(sim.readAllStandardError()),
             "zentu-sim: " + path + ":3: time runs backwards\n");
    QVERIFY(!QFile::exists(work_->filePath("ports/PLAY")));
}

void ReplayTest::playsBackWhatWasRecorded_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("before"); // simulator faults before the run
    QTest::addColumn<QStringList>("during"); // and once its first request is out

    QTest::addRow("answers, refusals and a dial")
        << QByteArray("getVersionInfo\n!setRXLevel 9\nsetId 042\ngetId\ndialNumber 1P\n"
                      "waitEvent 3000 ~ Discagem\ngetOnHook\n")
        << QStringList{} << QStringList{};
    QTest::addRow("delay within the deadline")
        << QByteArray("getVersionInfo\ngetRXLevel\n") << QStringList{"delay 100"} << QStringList{};
    // A 400 ms delay with sleeps of 500 ms, so each late answer arrives while the runner is no
    // longer waiting for it.
    QTest::addRow("delay past it: a timeout, the late answer dropped")
        << QByteArray("!getId\nsleep 500\n!getVersionInfo\nsleep 500\n") << QStringList{"delay 400"}
        << QStringList{};
    QTest::addRow("mute") << QByteArray("!getId\n!checkConnectionStatus\n")
                          << QStringList{"mute on"} << QStringList{};
    QTest::addRow("trickle") << QByteArray("!getVersionInfo\n!getRXMode\n")
                             << QStringList{"trickle on"} << QStringList{};
    QTest::addRow("an event burst between answers")
        << QByteArray("getVersionInfo\nsleep 300\nwaitEvent 1000 ~ flood 1$\n"
                      "waitEvent 1000 ~ flood 40$\ngetId\n!waitEvent 200\n")
        << QStringList{} << QStringList{"flood 40"};
    QTest::addRow("events with chatter before every answer")
        << QByteArray("getVersionInfo\nwaitEvent 500 == chatter 1\ngetId\n"
                      "waitEvent 500 == chatter 2\n")
        << QStringList{"chatter on"} << QStringList{};
    QTest::addRow("unplugged under the host")
        << QByteArray("!getVersionInfo\n!isConnected\n!getId\n") << QStringList{"unplug next"}
        << QStringList{};
}

void ReplayTest::playsBackWhatWasRecorded()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, before);
    QFETCH(QStringList, during);

    TapStream recorded;
    // The replay is started before the PLAY run so the port is registered when the runner looks
    // for it.
    const QString trace = record(script, before, during, &recorded);
    QVERIFY(!trace.isEmpty());
    QVERIFY(startReplay(trace));
    const TapStream replayed = run("PLAY", script);
    QVERIFY(!replayed.points.isEmpty());
    // Every step must report the same outcome and diagnostics as in the recording.
    QCOMPARE(steps(replayed), steps(recorded));
    // A trace played through without a mismatch ends with 0 divergences.
    QCOMPARE(replyOf("replay"), "replay " + trace + ": played to its end, 0 divergences");
    QCOMPARE(replyOf("quit"), QString("ok"));
    QVERIFY(replay_->waitForFinished(5000));
    QCOMPARE(replay_->exitCode(), 0);
}

void ReplayTest::playsSeveralOpensInTurn()
{
    // A cable pulled under the first run and plugged back for the second.
    const QByteArray first = "!getVersionInfo\n!isConnected\n";
    const QByteArray second = "getVersionInfo\ngetId\n";
    // Both runs trace into one directory, so REC.trace holds two opens, the first made while the
    // device is unplugged.
    const QString dir = work_->filePath("traces");
    QList<TapStream> recorded;
    {
        SimProcess sim;
        sim.sharePortDirectory(work_->filePath("ports"));
        QVERIFY(sim.start("REC"));
        QVERIFY(sim.command("unplug next"));
        recorded << run("REC", first, dir);
        QVERIFY(sim.command("plug"));
        recorded << run("REC", second, dir);
    }
    QVERIFY(startReplay(dir + "/REC.trace"));
    // The replay serves the opens in turn: the i-th PLAY run must match the i-th recorded run.
    for (int i = 0; i < recorded.size(); ++i) {
        const TapStream replayed = run("PLAY", i == 0 ? first : second);
        QVERIFY(!replayed.points.isEmpty());
        QCOMPARE(steps(replayed), steps(recorded[i]));
    }
    QCOMPARE(replyOf("replay"), "replay " + dir + "/REC.trace: played to its end, 0 divergences");
    // The reply to quit is not checked; only the exit code is.
    replyOf("quit");
    QVERIFY(replay_->waitForFinished(5000));
    QCOMPARE(replay_->exitCode(), 0);
}

void ReplayTest::divergesInTheMiddle_data()
{
    QTest::addColumn<QString>("onDivergence"); // none: the default
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("note"); // the changed step's
    // The runner's exit code: 0 when every step passed.
    QTest::addColumn<int>("runnerExit");
    QTest::addColumn<QString>("divergences");
    // Expected from the replay in every row.
    QTest::addColumn<int>("exitCode");

    // The changed level is the model's to answer, nobody's, or the end of the
    // line. Unanswered, the runner asks whether the device is there: one more
    // request the trace never held, which leaves the recorded ones in turn;
    // a line gone ends the unit's run. Only the model's answer lets the run
    // pass, so it is never the default: the trace cannot say what the unit
    // would have answered.
    QTest::addRow("default: the line ends") << QString() << "ok not ok"
                                            << "line dead" << 1 << "" << 3;
    // Only the model answers the changed request, so all four steps pass and the runner exits 0.
    QTest::addRow("model") << "model"
                           << "ok ok ok ok" << QString() << 0 << "1 divergence" << 3;
    QTest::addRow("mute") << "mute"
                          << "ok not ok ok ok"
                          << "no answer" << 1 << "2 divergences" << 3;
    QTest::addRow("stop") << "stop"
                          << "ok not ok"
                          << "line dead" << 1 << "" << 3;
}

void ReplayTest::divergesInTheMiddle()
{
    QFETCH(QString, onDivergence);
    QFETCH(QString, outcomes);
    QFETCH(QString, divergences);
    QFETCH(int, exitCode);

    // Recorded with level 5 and replayed with level 6, so the second request is the first one that
    // differs from the trace.
    const QString trace = record("getVersionInfo\nsetRXLevel 5\ngetRXLevel == 5\ngetId\n", {});
    QVERIFY(!trace.isEmpty());
    QVERIFY(startReplay(trace, onDivergence.isEmpty()
                                   ? QStringList()
                                   : QStringList{"--on-divergence", onDivergence}));
    const TapStream replayed =
        run("PLAY", "getVersionInfo\nsetRXLevel 6\ngetRXLevel == 5\ngetId\n");
    QCOMPARE(replayed.outcomes(), outcomes);
    // The note on the changed step; in the model row the step has none and value() gives an empty
    // string.
    QTEST(replayed.points.value(1).diagnostic.value("note"), "note");
    QTEST(runnerExit_, "runnerExit");

    // The runner's own reading of the unit comes first: find the request's line.
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The trace line number counts from 1, so the search below adds one to the 0-based index; if
    // no line matches, the index is lines.size() and the comparison fails.
    const QList<QByteArray> lines = file.readAll().split('\n');
    int line = 0;
    while (line < lines.size() &&
           !(lines[line].contains(" > ") && lines[line].contains("RXLEVEL 5")))
        ++line;
    const QString divergence =
        trace + QStringLiteral(":%1: expected RXLEVEL 5, got RXLEVEL 6").arg(line + 1);
    // Only the model and mute rows keep playing and answer commands; the default and stop rows end
    // on their own after the line goes dead.
    if (onDivergence == "model" || onDivergence == "mute") {
        QCOMPARE(replyOf("replay"), "replay " + trace + ": played to its end, " + divergences);
        replyOf("quit");
    }
    QVERIFY(replay_->waitForFinished(5000));
    QCOMPARE(replay_->exitCode(), exitCode);
    // Reads the remaining output so the unprompted divergence lines reach said_ before they are
    // checked.
    replyOf({});
    QCOMPARE(said().value(0), divergence);
    // The same divergence also goes to stderr, prefixed "zentu-sim: replay: ".
    QVERIFY(replay_->readAllStandardError().contains("zentu-sim: replay: " + divergence.toUtf8()));
}

void ReplayTest::speedScalesTheDial()
{
    // Six pauses: a dial of 3 s.
    const QByteArray script = "dialNumber 1PPPPPP\nwaitEvent 5000 ~ Discagem\n";
    TapStream recorded;
    const QString trace = record(script, {}, {}, &recorded);
    QVERIFY(!trace.isEmpty());
    // Played back ten times faster than it was recorded.
    QVERIFY(startReplay(trace, {"--speed", "10"}));
    const TapStream replayed = run("PLAY", script);
    QCOMPARE(steps(replayed), steps(recorded));
    qInfo("the dial's event: %.0f ms recorded, %.0f ms replayed at --speed 10", stepMs(recorded, 1),
          stepMs(replayed, 1));
    QVERIFY(stepMs(recorded, 1) >= 3000);
    // A tenth of the time, seen with a margin that no loaded machine closes.
    QVERIFY(stepMs(replayed, 1) < stepMs(recorded, 1) / 3);
}

QTEST_GUILESS_MAIN(ReplayTest)
#include "tst_replay.moc"
