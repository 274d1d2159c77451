// The operator's steps: through the engine as a window drives it, with a
// listener that answers, and through zentu-run on a terminal.
#include "RunnerTesting.h"
#include "TestBounds.h"
#include "run/Engine.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What the engine told, kept for the test to look at.
class Recorder : public RunListener
{
public:
    // Questions are kept in the order the engine asked them, which the two-port test uses to tell
    // the first asker from the second.
    void operatorAsked(const OperatorQuestion &q) override { questions.append(q); }
    void step(const StepRecord &s) override { steps.append(s); }
    // Keyed by port, so a later run on the same port replaces the earlier run's record.
    void runEnded(const UnitRun &run) override { ended.insert(run.port, run); }

    // Returns one port's steps in the order they were reported. value(n) on the result gives a
    // default StepRecord when fewer steps came.
    QList<StepRecord> stepsOf(const QString &port) const
    {
        QList<StepRecord> of;
        for (const StepRecord &s : steps)
            if (s.port == port)
                of.append(s);
        return of;
    }

    QList<OperatorQuestion> questions;
    QList<StepRecord> steps;
    QMap<QString, UnitRun> ended;
};

// Drives engine until condition holds, or a bound passes.
bool drive(Engine &engine, const std::function<bool()> &condition)
{
    // The 20 s bound lets QVERIFY fail instead of hanging the suite. process() runs in 100 ms
    // slices, so the condition is checked again after each slice.
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        engine.process(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

// Registered so that QTest::addColumn and QTEST can carry a step outcome and an optional
// measurement as row data.
Q_DECLARE_METATYPE(StepOutcome)
Q_DECLARE_METATYPE(std::optional<double>)

class OperatorTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void promptsOnTwoPortsAnsweredInTheOtherOrder();
    void askChecksTheValue_data();
    void askChecksTheValue();
    void stopWhileWaitingInterrupts_data();
    void stopWhileWaitingInterrupts();
    void zentuRunRefusesWithoutATerminal();
    void zentuRunAsksOnItsTerminal_data();
    void zentuRunAsksOnItsTerminal();
    void zentuRunAsksOneQuestionAtATime();

private:
    // zentu-run started on a terminal of the test's own.
    void startOnTerminal(QProcess &runner, int slave, const QStringList &args);
    RunPlan plan(const QStringList &ports, const QByteArray &script);
    // The script bytes and the parsed script live in the fixture because RunPlan keeps a pointer
    // to script_. Each plan() call replaces both, so only one engine at a time may use them.
    QByteArray bytes_;
    Script script_;
};

void OperatorTest::init()
{
    // Both simulated units are started before every test, and a failed station setup stops the
    // test here.
    QVERIFY(setUpStation());
    startSim("UNIT1");
    startSim("UNIT2");
}

void OperatorTest::cleanup()
{
    tearDownStation();
}

RunPlan OperatorTest::plan(const QStringList &ports, const QByteArray &script)
{
    bytes_ = script;
    script_ = parseScript(bytes_);
    RunPlan p;
    p.ports = ports;
    p.scriptBytes = bytes_;
    p.script = &script_;
    // jobs equals the port count so every port runs at once. The two-port tests need this to have
    // both ports waiting on the operator together.
    p.jobs = int(ports.size());
    p.workerProgram = ZENTU_WORKER_PATH;
    return p;
}

void OperatorTest::promptsOnTwoPortsAnsweredInTheOtherOrder()
{
    Recorder recorder;
    Engine engine(plan({"UNIT1", "UNIT2"}, "getId\nprompt Is the line LED green?\ngetId\n"),
                  recorder);
    engine.start();
    QVERIFY(drive(engine, [&] { return recorder.questions.size() == 2; }));
    for (const OperatorQuestion &q : recorder.questions) {
        QCOMPARE(q.kind, OperatorQuestion::Kind::Prompt);
        QCOMPARE(q.line, 2);
        QCOMPARE(q.text, "Is the line LED green?");
    }

    // The second asked is answered first, and alone.
    const QString first = recorder.questions[0].port, second = recorder.questions[1].port;
    // {false, {}} is a fail answer to the prompt, with no value.
    engine.answer(second, {false, {}});
    QVERIFY(drive(engine, [&] { return recorder.ended.contains(second); }));
    // Only getId is recorded for the first port, because its prompt stays open while the other
    // port finishes.
    QCOMPARE(recorder.stepsOf(first).size(), 1);
    QVERIFY(!recorder.ended.contains(first));
    const StepRecord failed = recorder.stepsOf(second).value(1);
    QCOMPARE(failed.outcome, StepOutcome::Fail);
    QCOMPARE(failed.answer, "fail");
    QCOMPARE(failed.expected, "pass");
    QCOMPARE(recorder.ended[second].outcome(), StepOutcome::Fail);

    engine.answer(first, {true, {}});
    QVERIFY(drive(engine, [&] { return engine.done(); }));
    QCOMPARE(recorder.stepsOf(first).value(1).answer, "pass");
    QCOMPARE(recorder.ended[first].outcome(), StepOutcome::Pass);
    QCOMPARE(recorder.ended[first].status, RunStatus::Complete);
    // No port is asked again after it has answered.
    QCOMPARE(recorder.questions.size(), 2);
}

void OperatorTest::askChecksTheValue_data()
{
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QString>("value");
    QTest::addColumn<StepOutcome>("outcome");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<std::optional<double>>("measurement");

    // The limits 4..6 are inclusive: in the row "on its high limit", 6 passes.
    const QByteArray volts = "ask Voltage at TP3, mV in 4..6";
    QTest::addRow("inside its limits")
        << volts << "4.95" << StepOutcome::Pass << "" << true << std::optional(4.95);
    QTest::addRow("on its high limit")
        << volts << "6" << StepOutcome::Pass << "" << true << std::optional(6.0);
    QTest::addRow("outside its limits")
        << volts << "6.5" << StepOutcome::Fail << "" << true << std::optional(6.5);
    // A value that is not a number fails with a note. The step still counts as measured, but with
    // no measurement.
    QTest::addRow("no number") << volts << "6 e meio" << StepOutcome::Fail << "not a number" << true
                               << std::optional<double>();
    // Kept as the number it is, in the form the limits are written in.
    QTest::addRow("a decimal comma")
        << volts << "5,3" << StepOutcome::Pass << "" << true << std::optional(5.3);
    // With an == check the value is text, so "5,3" is compared as typed and nothing is measured.
    QTest::addRow("a comma in a text, as typed")
        << QByteArray("ask Lote == 5,3") << "5,3" << StepOutcome::Pass << "" << false
        << std::optional<double>();
    // What the operator types reaches no device: it need not be Windows-1252.
    QTest::addRow("a scanned text beyond Windows-1252")
        << QByteArray("ask Scan the lot ~ ^LOTE-→\\d+$") << "LOTE-→42" << StepOutcome::Pass << ""
        << false << std::optional<double>();
}

void OperatorTest::askChecksTheValue()
{
    QFETCH(QByteArray, step);
    QFETCH(QString, value);
    Recorder recorder;
    Engine engine(plan({"UNIT1"}, step + "\n"), recorder);
    engine.start();
    QVERIFY(drive(engine, [&] { return !recorder.questions.isEmpty(); }));
    QCOMPARE(recorder.questions[0].kind, OperatorQuestion::Kind::Ask);
    const ExpectedAnswer &expected = recorder.questions[0].expected;
    // The question carries the same expectation, in kind and in description, that the parsed
    // script holds for its step.
    QCOMPARE(expected.kind, script_.steps[0].expectation.kind());
    QCOMPARE(expected.describe(), script_.steps[0].expectation.describe());
    engine.answer("UNIT1", {false, value});
    QVERIFY(drive(engine, [&] { return engine.done(); }));

    QCOMPARE(recorder.steps.size(), 1);
    const StepRecord &s = recorder.steps[0];
    // A measured answer with a value is recorded as typedNumber renders it; any other answer is
    // recorded as typed.
    QCOMPARE(s.answer, s.measured && s.value ? typedNumber(value) : value);
    QTEST(s.outcome, "outcome");
    QTEST(s.note, "note");
    QTEST(s.measured, "measured");
    QTEST(s.value, "measurement");
    QCOMPARE(recorder.ended["UNIT1"].status, RunStatus::Complete);
}

void OperatorTest::stopWhileWaitingInterrupts_data()
{
    QTest::addColumn<bool>("all");
    QTest::addRow("the port's stop button") << false;
    QTest::addRow("a stop signal, every port") << true;
}

void OperatorTest::stopWhileWaitingInterrupts()
{
    QFETCH(bool, all);
    Recorder recorder;
    Engine engine(plan({"UNIT1", "UNIT2"}, "prompt Press the reset button, then pass\n"), recorder);
    engine.start();
    QVERIFY(drive(engine, [&] { return recorder.questions.size() == 2; }));
    // stopAll ends every port. stop ends only UNIT1, and UNIT2 stays on its prompt.
    if (all)
        engine.stopAll();
    else
        engine.stop("UNIT1");
    QVERIFY(drive(engine, [&] { return recorder.ended.contains("UNIT1"); }));
    QCOMPARE(recorder.ended["UNIT1"].status, RunStatus::Interrupted);
    // UNIT1 was interrupted while waiting, so it records no step for the prompt.
    QVERIFY(recorder.stepsOf("UNIT1").isEmpty());
    // Too late for the stopped port; the other still waits for its own.
    engine.answer("UNIT1", {true, {}});
    if (!all) {
        QVERIFY(!recorder.ended.contains("UNIT2"));
        engine.answer("UNIT2", {true, {}});
    }
    QVERIFY(drive(engine, [&] { return engine.done(); }));
    // With a single stop, UNIT2 completes on its own answer. With stopAll it is interrupted like
    // UNIT1.
    QCOMPARE(recorder.ended["UNIT2"].status, all ? RunStatus::Interrupted : RunStatus::Complete);
}

void OperatorTest::zentuRunRefusesWithoutATerminal()
{
    QProcess runner;
    runner.setProcessEnvironment(environment());
    const QString trace = work_->filePath("traces");
    runner.start(ZENTU_RUN_PATH,
                 {"--port", "UNIT1", "--trace", trace,
                  writeScript("getId\nask Scan the lot == 42\nprompt Is it green?\n")});
    QVERIFY(runner.waitForFinished(60000));
    // Exit 2 with nothing on standard output: the run was refused before any step ran.
    QCOMPARE(runner.exitCode(), 2);
    QCOMPARE(runner.readAllStandardOutput(), QByteArray());
    const QByteArray err = runner.readAllStandardError();
    QVERIFY2(err.contains(".zs:2: ask waits for the operator's answer, and standard input is no "
                          "terminal"),
             err);
    QVERIFY(!QFile::exists(trace + "/UNIT1.trace")); // the port was never opened
}

void OperatorTest::zentuRunAsksOnItsTerminal_data()
{
    QTest::addColumn<QByteArray>("promptKey");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArrayList>("shown");

    // Backspace edits the value; n is fail as f is.
    QTest::addRow("pass, and a value corrected within its limits")
        << QByteArray("p")
        << QByteArray("7\x7f"
                      "5\r")
        << 0 << QByteArrayList{"UNIT1  passed    3 steps, 0 failed", "All steps passed"};
    // "n" fails the prompt, and 9 is outside 4..6. Two of the three steps fail, the run exits 1,
    // and each failing answer is shown with its expectation.
    QTest::addRow("fail, and a value outside")
        << QByteArray("n") << QByteArray("9\r") << 1
        << QByteArrayList{"UNIT1  FAILED    3 steps, 2 failed", "'fail' (pass)", "'9' (in 4..6)"};
    // The letters of F1 (ESC O P), End (ESC [ F, ESC [ 4 ~) and keypad 0
    // (ESC O p) answer nothing, nor what a value is typed among.
    QTest::addRow("keys' escape sequences ignored")
        << QByteArray("\x1bOP\x1b[F\x1b[4~\x1bOp\x1b[[A"
                      "f")
        << QByteArray("\x1b[2~5,3\x1bOn\r") << 1
        << QByteArrayList{"UNIT1  FAILED    3 steps, 1 failed", "'fail' (pass)"};
    // 201 characters and Return are refused against the limit of 200. Ctrl-U and then "5" with
    // Return give a value that passes.
    QTest::addRow("a value longer than a record holds, refused, then another")
        << QByteArray("p") << QByteArray(201, '7') + "\r\x15" + "5\r" << 0
        << QByteArrayList{"refused: 201 characters, a record holds 200",
                          "UNIT1  passed    3 steps, 0 failed"};
    // Ctrl-C reaches the runner as SIGINT from its controlling terminal. 130 is the shell's
    // convention of 128 plus SIGINT's number, 2.
    QTest::addRow("Ctrl-C while it waits")
        << QByteArray("p") << QByteArray("\x03") << 130 << QByteArrayList{"Interrupted"};
}

void OperatorTest::startOnTerminal(QProcess &runner, int slave, const QStringList &args)
{
    // Standard error stays on QProcess's pipe. Only stdin and stdout are the terminal, so the
    // screen read from the master is what the operator would see.
    runner.setProcessEnvironment(environment());
    // A session of its own with the terminal as its controlling one, so
    // Ctrl-C is the terminal's SIGINT to the runner and its workers.
    runner.setChildProcessModifier([slave] {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
    });
    runner.start(ZENTU_RUN_PATH, args);
    QVERIFY(runner.waitForStarted(CallBoundMs));
}

void OperatorTest::zentuRunAsksOnItsTerminal()
{
    QFETCH(QByteArray, promptKey);
    QFETCH(QByteArray, typed);
    int master = -1, slave = -1;
    // The test keeps the master side to type and read; the slave is handed to the child.
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before = {};
    // The settings are saved before the runner switches the terminal to single-key input, to be
    // compared after it exits.
    QCOMPARE(::tcgetattr(slave, &before), 0);
    QProcess runner;
    startOnTerminal(
        runner, slave,
        {"--port", "UNIT1=SN-0042",
         writeScript("getId\nprompt Is the line LED green?\nask Voltage at TP3 in 4..6\n")});

    QByteArray screen;
    // readUntil adds to screen, so each later contains check sees everything shown so far.
    QVERIFY2(readUntil(master, screen, "p = pass, f = fail"), screen);
    QVERIFY2(screen.contains("UNIT1, unit SN-0042, line 2"), screen);
    QVERIFY2(screen.contains("Is the line LED green?"), screen);
    QCOMPARE(::write(master, promptKey.constData(), size_t(promptKey.size())),
             ssize_t(promptKey.size()));
    QVERIFY2(readUntil(master, screen, "value (in 4..6), then Return"), screen);
    QVERIFY2(screen.contains("Voltage at TP3"), screen);
    QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
    QVERIFY(runner.waitForFinished(60000));
    // Picks up whatever the runner wrote after the last wait, now that it has exited.
    screen += readAvailable(master);
    termios after = {};
    // The settings are read while the slave is still open, before either side is closed.
    QCOMPARE(::tcgetattr(slave, &after), 0);
    ::close(slave);
    ::close(master);

    QTEST(runner.exitCode(), "exitCode");
    QFETCH(QByteArrayList, shown);
    for (const QByteArray &text : shown)
        QVERIFY2(screen.contains(text), screen);
    // The terminal is left as it was found.
    QCOMPARE(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
}

void OperatorTest::zentuRunAsksOneQuestionAtATime()
{
    int master = -1, slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    QProcess runner;
    startOnTerminal(runner, slave,
                    {"--port", "UNIT1", "--port", "UNIT2", writeScript("prompt Is it green?\n")});
    QByteArray screen;
    // Both ask; one question is shown, the other waits for it.
    QVERIFY2(readUntil(master, screen, "(1 more waiting)"), screen);
    // Which port asks first is not fixed, so the port named on the shown question is the one
    // answered first.
    const QByteArray first = screen.contains("? UNIT1") ? "UNIT1" : "UNIT2";
    const QByteArray second = first == "UNIT1" ? "UNIT2" : "UNIT1";
    QCOMPARE(::write(master, "p", 1), 1);
    // After the first answer, the waiting question takes the screen with its port, its unit and
    // its line.
    QVERIFY2(readUntil(master, screen, "? " + second + ", unit 001, line 1\r\n"), screen);
    QCOMPARE(::write(master, "f", 1), 1);
    QVERIFY(runner.waitForFinished(60000));
    screen += readAvailable(master);
    ::close(slave);
    ::close(master);

    // One port failed, so the run as a whole exits 1.
    QCOMPARE(runner.exitCode(), 1);
    QVERIFY2(screen.contains(first + "  passed "), screen);
    QVERIFY2(screen.contains(second + "  FAILED "), screen);
}

QTEST_GUILESS_MAIN(OperatorTest)
#include "tst_operator.moc"
