// The engine as a front end drives it, against zentu-sim: each port's run as
// it happens, a port stopped alone, a worker that never started or was lost.
#include "RunnerTesting.h"
#include "run/Engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <csignal>
#include <poll.h>

// Each test gets a fresh station from init, and a failed setup fails that test before its body
// runs. cleanup tears the station down again, whatever the test's result.
class EngineTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(setUpStation()); }
    void cleanup() { tearDownStation(); }

    void eachStepIsToldAsItHappens();
    void aWorkerThatCannotStartIsRecorded();
    void onePortStopsAlone();
    void aKilledWorkerLosesNothingItTold();
    void aUnitWaitsForItsAdmission_data();
    void aUnitWaitsForItsAdmission();
};

namespace {

// Every event, as a front end's listener sees it.
struct Recorder : RunListener
{
    // One line per callback, in the order they arrive. Each line is formatted so a test can filter
    // by " PORT" or compare a whole sequence, e.g. "step UNIT1:2" or "ended E1 complete".
    QStringList events;
    // Copies of each run as it was told at its end. Tests read its status, steps, reason and
    // serial from them.
    QList<UnitRun> ended;
    QList<StepRecord> steps;
    void portStarted(const UnitRun &run) override { events << "started " + run.port; }
    void portFailed(const QString &port, const QString &what, const QString &error) override
    {
        events << QString("failed %1 %2: %3").arg(port, what, error);
    }
    void unitRead(const UnitRun &run) override
    {
        events << "read " + run.port + " " + run.deviceId;
    }
    void step(const StepRecord &s) override
    {
        steps << s;
        events << QString("step %1:%2").arg(s.port).arg(s.line);
    }
    void runEnded(const UnitRun &run) override
    {
        ended << run;
        events << "ended " + run.port + " " + statusName(run.status);
    }
};

// Keeps the script, plan, listener and engine together for one test. plan.script points at this
// object's own script member, and the engine gets references to plan and recorder.
struct Run
{
    Script script;
    RunPlan plan;
    Recorder recorder;
    std::unique_ptr<Engine> engine;

    Run(const QStringList &ports, const QByteArray &text)
    {
        script = parseScript(text);
        plan.ports = ports;
        plan.scriptBytes = text;
        plan.script = &script;
        // One job per port in the plan.
        plan.jobs = int(ports.size());
        // Set here because the tests count unit.steps on the ended runs.
        plan.keepSteps = true;
        // The build's worker path, which aWorkerThatCannotStartIsRecorded replaces before start().
        plan.workerProgram = ZENTU_WORKER_PATH;
    }
    void start()
    {
        // The engine is built only here, so a test can still change the plan (labels,
        // workerProgram, admission) after constructing the Run.
        engine = std::make_unique<Engine>(plan, recorder);
        engine->start();
    }
    // Drives it as a window would, a pass at a time, until until() holds.
    bool until(const std::function<bool()> &done, int ms = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            pollfd fd{engine->descriptor(), POLLIN, 0};
            ::poll(&fd, 1, 50);
            engine->process();
        }
        return true;
    }
    bool toEnd()
    {
        return until([this] { return engine->done(); });
    }
};

// The pids of this process's children that run the worker program.
QList<pid_t> workers()
{
    QList<pid_t> pids;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = stat.readAll().split(' ');
        if (fields.size() > 3 && fields[1] == "(zentu-worker)" && fields[3].toInt() == ::getpid())
            pids << pid;
    }
    return pids;
}

} // namespace

void EngineTest::eachStepIsToldAsItHappens()
{
    startSim("E1");
    startSim("E2");
    // Three steps on two simulated ports. The last is a range check, which gives a measured step
    // with a low bound.
    Run run({"E1", "E2"}, "setId 007\ngetId == 007\ngetRXLevel in 9..10\n");
    // Only E1 is labelled, so E1's serial is SN-1 and E2's comes from the unit itself.
    run.plan.labels = {{"E1", "SN-1"}};
    run.start();
    QVERIFY(run.toEnd());
    for (const QString port : {"E1", "E2"}) {
        // The filter keeps only one port's lines: " E1" matches "started E1", "read E1 …" and
        // "step E1:3", but no E2 line.
        const QStringList mine = run.recorder.events.filter(" " + port);
        QCOMPARE(mine.first(), "started " + port);
        // A port's second event is its read, which comes before any of its steps.
        QVERIFY2(mine.value(1).startsWith("read "), qPrintable(mine.join(", ")));
        // Status "complete" holds even though the outcome below is Fail: one tells that the run
        // finished, the other what its steps gave.
        QCOMPARE(mine.last(), "ended " + port + " complete");
    }
    QCOMPARE(run.recorder.ended.size(), 2);
    for (const UnitRun &unit : run.recorder.ended) {
        QCOMPARE(unit.steps.size(), 3);
        QCOMPARE(unit.outcome(), StepOutcome::Fail);
        // Known by what it said of itself before its first step.
        QCOMPARE(unit.serial(), unit.port == "E1" ? "SN-1" : "001");
    }
    // The last step told overall is a third script line, getRXLevel in 9..10, whichever port ran
    // it.
    const StepRecord &measured = run.recorder.steps.last();
    QVERIFY(measured.measured);
    QCOMPARE(measured.low, "9");
    // The numeric value is the answer text read as a double.
    QCOMPARE(measured.value, std::optional<double>(measured.answer.toDouble()));
    QVERIFY(run.engine->summary().stepFailed);
    // After the end, no worker child of this process is left.
    QVERIFY(workers().isEmpty());
}

// No simulator is started, and the worker path names a file that does not exist. Each port is
// ended Aborted with an Error outcome, and no unit is ever read, so its serial falls back to
// "unknown on PORT".
void EngineTest::aWorkerThatCannotStartIsRecorded()
{
    Run run({"E1", "E2"}, "getId\n");
    run.plan.workerProgram = work_->filePath("no-such-worker");
    run.start();
    QVERIFY(run.toEnd());
    QCOMPARE(run.recorder.ended.size(), 2);
    for (const UnitRun &unit : run.recorder.ended) {
        QCOMPARE(unit.status, RunStatus::Aborted);
        QCOMPARE(unit.outcome(), StepOutcome::Error);
        QVERIFY2(unit.reason.startsWith("cannot start a worker: "), qPrintable(unit.reason));
        QCOMPARE(unit.serial(), "unknown on " + unit.port);
    }
    // The summary records the failure as an open failure.
    QVERIFY(run.engine->summary().openFailed);
}

void EngineTest::onePortStopsAlone()
{
    startSim("E1");
    startSim("E2");
    Run run({"E1", "E2"}, "getId\nsleep 600\ngetId\n");
    run.start();
    // Waits until two steps have been told across both ports before stopping E1 alone.
    QVERIFY(run.until([&] { return run.recorder.steps.size() == 2; }));
    run.engine->stop("E1");
    QVERIFY(run.toEnd());
    QMap<QString, UnitRun> ended;
    for (const UnitRun &unit : run.recorder.ended)
        ended.insert(unit.port, unit);
    // E1 keeps only the one step it had finished, while E2 runs on to all three.
    QCOMPARE(ended["E1"].status, RunStatus::Interrupted);
    QCOMPARE(ended["E1"].steps.size(), 1);
    QCOMPARE(ended["E2"].status, RunStatus::Complete);
    QCOMPARE(ended["E2"].steps.size(), 3);
    // Stopping one port does not mark the whole run interrupted.
    QVERIFY(!run.engine->summary().interrupted);
}

void EngineTest::aKilledWorkerLosesNothingItTold()
{
    startSim("E1");
    // The third line keeps the worker busy, so the kill lands between the told steps and the end.
    Run run({"E1"}, "getId\ngetVersionInfo\nsleep 30000\n");
    run.start();
    QVERIFY(run.until([&] { return run.recorder.steps.size() == 2; }));
    const QList<pid_t> pids = workers();
    // The single port has exactly one worker child.
    QCOMPARE(pids.size(), 1);
    ::kill(pids.first(), SIGKILL);
    QVERIFY(run.toEnd());
    QCOMPARE(run.recorder.ended.size(), 1);
    const UnitRun &unit = run.recorder.ended.first();
    QCOMPARE(unit.status, RunStatus::Aborted);
    QCOMPARE(unit.reason, "worker killed by signal 9");
    // Both steps told before the kill are kept on the aborted run.
    QCOMPARE(unit.steps.size(), 2);
    QCOMPARE(unit.steps[1].step, "getVersionInfo");
    // The loss is also reported through portFailed, with "run" as what failed.
    QVERIFY(run.recorder.events.contains("failed E1 run: worker killed by signal 9"));
}

void EngineTest::aUnitWaitsForItsAdmission_data()
{
    // Each row's expected events are the ones after "started" and "read".
    QTest::addColumn<QString>("verdict"); // how the front end answers later
    QTest::addColumn<QStringList>("events");
    QTest::addRow("admitted") << "admit"
                              << QStringList{"step UNIT1:1", "step UNIT1:2",
                                             "ended UNIT1 complete"};
    QTest::addRow("refused") << "refuse"
                             << QStringList{"failed UNIT1 requires: lacks burn-in",
                                            "ended UNIT1 refused"};
    // A stop while the unit waits ends it as interrupted, with no failed event and no step.
    QTest::addRow("stopped while it waits") << "stop" << QStringList{"ended UNIT1 interrupted"};
}

// The front end answers after the unit is read, not from its callback: no
// step runs meanwhile, whatever time passes.
void EngineTest::aUnitWaitsForItsAdmission()
{
    QFETCH(QString, verdict);
    QFETCH(QStringList, events);
    startSim("UNIT1");
    Run run({"UNIT1"}, "getId\nsetRXLevel 3\n");
    QStringList asked;
    // The callback only records the device id it was asked about and returns no verdict. That
    // leaves the unit waiting until admit, refuse or stop.
    run.plan.admission = [&](const UnitRun &unit) -> std::optional<QString> {
        asked << unit.deviceId;
        return std::nullopt;
    };
    run.start();
    QVERIFY(run.until([&] { return !asked.isEmpty(); }));
    // Asked once, with the simulator's device id.
    QCOMPARE(asked, QStringList{"001"});
    // Waiting: a pass of the loop that finds nothing to do tells nothing.
    run.engine->process(std::chrono::milliseconds(200));
    QCOMPARE(run.recorder.events, (QStringList{"started UNIT1", "read UNIT1 001"}));
    if (verdict == "admit")
        run.engine->admit("UNIT1");
    else if (verdict == "refuse")
        run.engine->refuse("UNIT1", "lacks burn-in");
    else
        run.engine->stop("UNIT1");
    QVERIFY(run.toEnd());
    // mid(2) skips the "started" and "read" events already checked.
    QCOMPARE(run.recorder.events.mid(2), events);
    const UnitRun &ended = run.recorder.ended.value(0);
    // Only a refusal leaves a reason on the run.
    QCOMPARE(ended.reason, verdict == "refuse" ? "lacks burn-in" : "");
    if (verdict != "stop") // an interrupted run is incomplete, whatever its result says
        QCOMPARE(ended.outcome(), verdict == "admit" ? StepOutcome::Pass : StepOutcome::Error);
    // stepFailed is set only by the refusal; the admitted run's steps pass.
    QCOMPARE(run.engine->summary().stepFailed, verdict == "refuse");
}

QTEST_GUILESS_MAIN(EngineTest)
#include "tst_engine.moc"
