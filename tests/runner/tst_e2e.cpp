// zentu-run as a production line runs it: against zentu-sim, its reports read back.
#include "RunnerTesting.h"
#include "SimProcess.h"
#include "TapStream.h"
#include "TestBounds.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Holds one finished runner run: its exit code, its standard output and error, and that output
// parsed as TAP. run() fills it, and the tests read whichever parts their output mode makes
// meaningful.
struct Outcome
{
    // Stays -1 until run() stores what finishRunner returns for the process.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // run() parses standard output as TAP even for --json or refused runs, so only tests that
    // expect TAP look at tap.error.
    TapStream tap;
};

// Every step passes against a fresh simulator; the benchmark runs it too.
QByteArray everyOperation()
{
    // Read when the data rows are built. An unreadable file gives an empty script instead of an
    // error, and the row that expects seventeen passes then cannot match.
    QFile file(ZENTU_EVERY_OPERATION);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test starts zentu-run as its own process, with a script from writeScript and --port
// arguments naming simulated units. It then checks the exit code and whichever report the options
// chose: TAP, JSON lines, JUnit XML, a pseudo-terminal screen, trace files or the records
// database. Exit codes seen here are 0 when every step passed, 1 when a step failed, 2 for usage
// or script errors, 3 when a port could not open, and 130 after a stop signal.
class RunnerEndToEndTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after every test function, and again for each row a
    // _data function adds, so every row starts with a fresh station.
    void init();
    void cleanup();

    void runsScripts_data();
    void runsScripts();
    void recordsOutcomes_data();
    void recordsOutcomes();
    void deadUnitAborted_data();
    void deadUnitAborted();
    void eventsCrossInWindows1252();
    void waitEventKeepsItsDeadline_data();
    void waitEventKeepsItsDeadline();
    void scriptErrorsSendNothing_data();
    void scriptErrorsSendNothing();
    void usageErrors_data();
    void usageErrors();
    void stationFileStandsInForOptions_data();
    void stationFileStandsInForOptions();
    void helpNamesTheProgram();
    void unopenablePortBesideGoodOne();
    void portsRunInParallel_data();
    void portsRunInParallel();
    void tapReadsBack();
    void junitReadsBack();
    void jsonLinesReadBack();
    void aMeasurementShowsItsUnit_data();
    void aMeasurementShowsItsUnit();
    void stopsOnSignal_data();
    void stopsOnSignal();
    void timeoutIsOneStop();
    void workersEndWithTheirRunner();
    void closedStandardOutputsStopNothing();
    void workersWaitForDescriptors();
    void terminalShowsProgressAndSummary_data();
    void terminalShowsProgressAndSummary();
    void terminalSaysInterruptedAfterAStop();
    void traceHoldsTheLine_data();
    void traceHoldsTheLine();

private:
    // Private helpers rather than slots, so QtTest never runs them as tests.
    void startRunner(QProcess &process, const QStringList &args, const QByteArray &script);
    Outcome run(const QStringList &args, const QByteArray &script);
};

// Every row gets its own UNIT1 simulator, so a 'mute on' or 'unplug' from one row cannot reach the
// next. Tests that need more ports start UNIT2 and up themselves.
void RunnerEndToEndTest::init()
{
    QVERIFY(setUpStation());
    startSim("UNIT1");
}

// QtTest calls cleanup even after a failed check, so simulators and files from a failing row are
// torn down as well.
void RunnerEndToEndTest::cleanup()
{
    tearDownStation();
}

void RunnerEndToEndTest::aMeasurementShowsItsUnit_data()
{
    // output picks the report; said is text that must appear in it.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("said");
    // TAP is what the runner writes with no option, so this row adds no arguments.
    QTest::addRow("TAP") << "" << QByteArray("  unit: \"dB\"\n");
    QTest::addRow("JSON") << "--json" << QByteArray("\"unit\":\"dB\"");
    QTest::addRow("JUnit") << "--junit"
                           << QByteArray("message=\"expected in 5..8 dB, answer '4' dB\"");
    // 'terminal' is no option of the runner. The test gives it a pseudo-terminal for standard
    // output instead.
    QTest::addRow("terminal") << "terminal" << QByteArray("'4' dB (in 5..8 dB)");
}

// Wherever the value is shown, its unit is beside it.
void RunnerEndToEndTest::aMeasurementShowsItsUnit()
{
    QFETCH(QString, output);
    QFETCH(QByteArray, said);
    const QString junit = work_->filePath("report.xml");
    // The TAP and terminal rows run with just the port; JUnit also needs a report path after its
    // flag.
    QStringList args{"--port", "UNIT1"};
    if (output == u"--junit")
        args << output << junit;
    else if (output == u"--json")
        args << output;
    // Both stay -1 unless the terminal row opens a pseudo-terminal, and the later slave >= 0
    // checks rely on that.
    int master = -1, slave = -1;
    if (output == u"terminal")
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    QProcess runner;
    if (slave >= 0)
        runner.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    startRunner(runner, args, "getRXLevel in 5..8 dB\n");
    // The simulator answers 4, below 5..8, so the single step fails and the exit code is 1 in
    // every row.
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitCode(), 1);
    // Taken from the pipe first, then replaced for the modes whose text lands elsewhere.
    QByteArray shown = runner.readAllStandardOutput();
    if (slave >= 0) {
        // With standard output on the pseudo-terminal the pipe is empty, so the screen is read
        // from the master side once the runner has ended.
        shown = readAvailable(master);
        ::close(slave);
        ::close(master);
    }
    // The JUnit text is in the report file, not on standard output.
    if (output == u"--junit") {
        QFile file(junit);
        QVERIFY(file.open(QIODevice::ReadOnly));
        shown = file.readAll();
    }
    QVERIFY2(shown.contains(said), shown);
}

// Appends the script's path as the last argument, after every option, and checks through the base
// class that the process started.
void RunnerEndToEndTest::startRunner(QProcess &process, const QStringList &args,
                                     const QByteArray &script)
{
    QVERIFY(RunnerTesting::startRunner(process, args + QStringList{writeScript(script)}));
}

// Waits for the runner to end through finishRunner, then reads both streams whole, so nothing is
// read while it runs.
Outcome RunnerEndToEndTest::run(const QStringList &args, const QByteArray &script)
{
    QProcess process;
    startRunner(process, args, script);
    Outcome outcome;
    outcome.exitCode = finishRunner(process);
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    // Parsed even for --json or refused runs. Callers that expect TAP then check tap.error
    // themselves.
    outcome.tap = readTap(outcome.out);
    return outcome;
}

void RunnerEndToEndTest::runsScripts_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("simCommand"); // before the run
    QTest::addColumn<int>("exitCode");
    // The TAP result words joined by spaces, so two steps give 'ok not ok'.
    QTest::addColumn<QString>("outcomes");
    // lastAnswer and lastNote are the answer and note diagnostics of the last TAP point, empty
    // when that point has none.
    QTest::addColumn<QString>("lastAnswer");
    QTest::addColumn<QString>("lastNote");

    const QStringList none;
    // Seventeen points, one for each step of the shared script.
    QTest::addRow("every operation passes")
        << everyOperation() << none << "" << 0 << QStringList(17, "ok").join(' ') << ""
        << "";
    // The simulator reports version 2.1.0, so an exact match against 2.1.1 fails and records the
    // real answer.
    QTest::addRow("== differs") << QByteArray("getVersionInfo == 2.1.1\n") << none << "" << 1
                                << "not ok"
                                << "2.1.0"
                                << "";
    QTest::addRow("~ does not match")
        << QByteArray("getRXLevel ~ ^[5-8]$\n") << none << "" << 1 << "not ok"
        << "4"
        << "";
    // A truth operation fails when the device answers false, even though the call itself
    // succeeded.
    QTest::addRow("truth answers false")
        << QByteArray("dialNumber 1PP\ngetOnHook\n") << none << "" << 1 << "ok not ok"
        << "false"
        << "";
    // 'mute on' before the run leaves the device silent, so the step ends on its deadline with a
    // note and no answer.
    QTest::addRow("text operation times out on a muted device")
        << QByteArray("getId\n") << none << "mute on" << 1 << "not ok"
        << ""
        << "no answer";
    // '!' expects the device to refuse. All three are refused, so each point passes and the answer
    // recorded is false.
    QTest::addRow("refusals expected and met")
        << QByteArray("!setRXLevel 9\n!setId 12a\n!dialNumber 12#\n") << none << "" << 0
        << "ok ok ok"
        << "false"
        << "";
    // The simulator accepts a level of 3, so the expected refusal never comes and the step fails
    // with answer true.
    QTest::addRow("refusal expected, setting taken")
        << QByteArray("!setRXLevel 3\n") << none << "" << 1 << "not ok"
        << "true"
        << "";
    // The call succeeded, whatever the answer says; the note says how to expect it.
    QTest::addRow("failure expected, text answered")
        << QByteArray("!getId\n") << none << "" << 1 << "not ok"
        << "001"
        << "the device answered '001'; `== 001` expects that answer";
    QTest::addRow("failure expected, the device's error answered")
        << QByteArray("!testCom ATZZ\n") << none << "" << 1 << "not ok"
        << "ERRO"
        << "the device answered 'ERRO'; `== ERRO` expects that answer";
    // dialNumber 7 makes the device send 'Discagem concluida 7'. That event does not match
    // ^Chamada, so it is skipped and named in the note, and the wait runs out.
    QTest::addRow("waitEvent skips what does not match")
        << QByteArray("dialNumber 7\nwaitEvent 1500 ~ ^Chamada\n") << none << "" << 1 << "ok not ok"
        << ""
        << "skipped: Discagem concluida 7";
    QTest::addRow("waitEvent with no event")
        << QByteArray("waitEvent 100\n") << none << "" << 1 << "not ok"
        << ""
        << "no event within 100 ms";
    // A refused wait for an event passes on a quiet line, since no event is what '!' expects.
    QTest::addRow("!waitEvent on a quiet line")
        << QByteArray("!waitEvent 100\n") << none << "" << 0 << "ok"
        << ""
        << "";
    // The failing second step ends UNIT1's run, so the third getId never runs and only two points
    // appear.
    QTest::addRow("--stop-on-failure ends the port's run")
        << QByteArray("getId\ngetId == 999\ngetId\n") << QStringList{"--stop-on-failure"} << "" << 1
        << "ok not ok"
        << "001"
        << "";
    // Two steps three times gives six points. setId in each pass keeps getId == 042 true.
    QTest::addRow("--repeat runs the script again")
        << QByteArray("setId 042\ngetId == 042\n") << QStringList{"--repeat", "3"} << "" << 0
        << "ok ok ok ok ok ok"
        << "042"
        << "";
}

void RunnerEndToEndTest::runsScripts()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, args);
    QFETCH(QString, simCommand);
    // Sent before the runner starts, so the device is in that state from the first step on.
    if (!simCommand.isEmpty())
        QVERIFY(sims_.front()->command(simCommand));

    const Outcome outcome = run(QStringList{"--port", "UNIT1"} + args, script);
    // On a TAP parse error the raw output is printed beside the parser's message.
    QVERIFY2(outcome.tap.error.isEmpty(), qPrintable(outcome.tap.error + "\n" + outcome.out));
    QTEST(outcome.exitCode, "exitCode");
    QTEST(outcome.tap.outcomes(), "outcomes");
    // Every row yields at least one point, which last() needs.
    QTEST(outcome.tap.points.last().diagnostic.value("answer"), "lastAnswer");
    QTEST(outcome.tap.points.last().diagnostic.value("note"), "lastNote");
}

void RunnerEndToEndTest::recordsOutcomes_data()
{
    QTest::addColumn<QByteArray>("script");
    // Sent before the run, or once the first step ("sleep 1") has ended.
    QTest::addColumn<QString>("before");
    // The 'during' command is sent once the JSON line for 'sleep 1' has appeared.
    QTest::addColumn<QString>("during");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("notes"); // each step's, '|' between

    // Two steps with no note each join to the single separator '|'.
    QTest::addRow("pass and fail") << QByteArray("getId == 001\ngetId == 002\n") << ""
                                   << "" << 1 << "pass fail"
                                   << "|";
    // Silence is an error, not the refusal '!' expects, so both steps are errors and neither
    // passes.
    QTest::addRow("a muted device is an error, not a refusal")
        << QByteArray("!setRXLevel 9\n!getId\n") << "mute on"
        << "" << 1 << "error error"
        << "no answer|no answer";
    // The ping itself: false when the device did not answer it.
    QTest::addRow("checkConnectionStatus on a muted device")
        << QByteArray("checkConnectionStatus\n") << "mute on"
        << "" << 1 << "error"
        << "no answer";
    // A refused ping is exactly what '!' expects from a silent device, so the run passes with exit
    // 0.
    QTest::addRow("!checkConnectionStatus on a muted device")
        << QByteArray("!checkConnectionStatus\n") << "mute on"
        << "" << 0 << "pass"
        << "";
    // The unplug lands during 'sleep 200'. That sleep still passes, the getId that follows finds
    // the line dead, and the two steps after it are never recorded.
    QTest::addRow("a line unplugged mid-run aborts the unit's run")
        << QByteArray("sleep 1\nsleep 200\ngetId\nwaitEvent 3000\ngetId\n") << ""
        << "unplug" << 1 << "pass pass error"
        << "||line dead";
    // The unplug cuts the three-second wait short with 'line dead', and the last getId never runs.
    QTest::addRow("a wait for an event ends when the line goes")
        << QByteArray("sleep 1\nwaitEvent 3000\ngetId\n") << ""
        << "unplug" << 1 << "pass error"
        << "|line dead";
    // The simulator answers 4. Limits include both ends, so 3..5 and 4..4 pass; 4.5..8 and -1..3.9
    // both leave 4 outside and fail.
    QTest::addRow("measurements inside, on and outside their limits")
        << QByteArray("getRXLevel in 3..5\ngetRXLevel in 4..4\ngetRXLevel in 4.5..8\n"
                      "getRXLevel in -1..3.9\n")
        << ""
        << "" << 1 << "pass pass fail fail"
        << "|||";
    // The answer 2.1.0 cannot be read as one number, so the step fails instead of erroring.
    QTest::addRow("a measurement of no number") << QByteArray("getVersionInfo in 1..5\n") << ""
                                                << "" << 1 << "fail"
                                                << "not a number";
    QTest::addRow("firmware at least a version")
        << QByteArray("getVersionInfo >= 2.1.0\ngetVersionInfo >= 2.0.10\ngetVersionInfo >= 2.1\n"
                      "getVersionInfo >= 2.1.0.1\ngetVersionInfo >= 10.0\n")
        << ""
        << "" << 1 << "pass pass pass fail fail"
        << "||||";
    // '3x' allows up to three attempts. The first one passes, so a single outcome is recorded.
    QTest::addRow("attempts end at the first pass") << QByteArray("3x getId == 001\n") << ""
                                                    << "" << 0 << "pass"
                                                    << "";
}

// Each step's outcome word, as --json carries it.
void RunnerEndToEndTest::recordsOutcomes()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, before);
    QFETCH(QString, during);
    if (!before.isEmpty())
        QVERIFY(sims_.front()->command(before));
    QProcess runner;
    // --json gives one object per step on its own line, which the loop below reads.
    startRunner(runner, {"--port", "UNIT1", "--json"}, script);
    if (!during.isEmpty()) {
        // Sending the command only after 'sleep 1' is reported ties it to the second step,
        // whatever the start-up time.
        QVERIFY(waitForOutput(runner, "\"sleep 1\""));
        QVERIFY(sims_.front()->command(during));
    }
    QVERIFY(runner.waitForFinished(60000));
    QTEST(runner.exitCode(), "exitCode");
    QStringList outcomes, notes;
    QByteArray out = runner.readAllStandardOutput();
    if (!during.isEmpty()) { // the first line was read while waiting
        // waitForOutput has already consumed the 'sleep 1' line, so its pass and empty note are
        // supplied by hand.
        outcomes << "pass";
        notes << "";
    }
    for (const QByteArray &line : out.trimmed().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject step = QJsonDocument::fromJson(line).object();
        outcomes << step.value("outcome").toString();
        notes << step.value("note").toString();
        // The boolean 'ok' must agree with the outcome word: true exactly for 'pass', false for
        // 'fail' and 'error'.
        QCOMPARE(step.value("ok").toBool(), step.value("outcome") == "pass");
    }
    QTEST(outcomes.join(' '), "outcomes");
    QTEST(notes.join('|'), "notes");
}

void RunnerEndToEndTest::deadUnitAborted_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("status"); // and its reason, as the record keeps them

    // Four steps that each ask the muted device something.
    const QByteArray four = "getId\ngetVersionInfo\ngetRXLevel\ngetId\n";
    // After two silent steps the run stops. The record keeps 'aborted' with 'no answer' as its
    // reason, and only two points appear.
    QTest::addRow("two silent steps abort the rest") << four << QStringList{} << "error error"
                                                     << "aborted: no answer";
    // --keep-going turns the abort off: all four steps run and the record says complete with an
    // empty reason.
    QTest::addRow("--keep-going runs every step")
        << four << QStringList{"--keep-going"} << "error error error error"
        << "complete: ";
    // The sleep passes and does not interrupt the count of silent steps, so the getId after it is
    // the second silence and the last getId never runs.
    QTest::addRow("a sleep between asks the device nothing")
        << QByteArray("getId\nsleep 10\ngetId\ngetId\n") << QStringList{} << "error pass error"
        << "aborted: no answer";
    // The count carries across --repeat: the first two passes of the one-step script abort the
    // third.
    QTest::addRow("silent steps across repetitions")
        << QByteArray("getId\n") << QStringList{"--repeat", "3"} << "error error"
        << "aborted: no answer";
    // The two silent steps are the whole script, so nothing was skipped and the run counts as
    // complete.
    QTest::addRow("the last steps silent: every step ran")
        << QByteArray("getId\ngetId\n") << QStringList{} << "error error"
        << "complete: ";
}

// A muted unit: two steps that found it silent, and its run goes no further
// than they did, where each further step would wait its deadline and a ping.
void RunnerEndToEndTest::deadUnitAborted()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, args);
    // Muted before the run, so every asking step meets silence from its first call.
    QVERIFY(sims_.front()->command("mute on"));
    const QString db = work_->filePath("records.db");
    // Only logged with the data tag, to show how long the silent steps took; no check uses it.
    QElapsedTimer took;
    took.start();
    const Outcome outcome = run(QStringList{"--port", "UNIT1", "--db", db} + args, script);
    qInfo("%s: %lld ms", QTest::currentDataTag(), took.elapsed());
    QVERIFY2(outcome.tap.error.isEmpty(), qPrintable(outcome.tap.error + "\n" + outcome.out));
    QCOMPARE(outcome.exitCode, 1);
    QStringList outcomes;
    // TAP has no word for an error, so a failed point whose note is 'no answer' is counted as one.
    for (const TapPoint &p : outcome.tap.points)
        outcomes.append(p.ok                                        ? "pass"
                        : p.diagnostic.value("note") == "no answer" ? "error"
                                                                    : "fail");
    QTEST(outcomes.join(' '), "outcomes");
    QProcess query;
    // The 'runs' subcommand reads the same database and prints the runs as a JSON array; the first
    // entry is compared.
    QVERIFY(RunnerTesting::startRunner(query, {"runs", "--json", "--db", db}));
    QCOMPARE(finishRunner(query), 0);
    const QJsonObject run =
        QJsonDocument::fromJson(query.readAllStandardOutput()).array().at(0).toObject();
    QTEST(run["status"].toString() + ": " + run["reason"].toString(), "status");
}

void RunnerEndToEndTest::eventsCrossInWindows1252()
{
    QProcess runner;
    // 'sleep 200' leaves time to send the event after the runner has started listening. The last
    // step sends 'ação' and expects the answer ERRO.
    startRunner(runner, {"--port", "UNIT1", "--json"},
                "sleep 200\nwaitEvent 5000 == Ligação\ntestCom ação == ERRO\n");
    QVERIFY(waitForOutput(runner, "\"sleep 200\""));
    // The event goes out as the escaped bytes in this command. The wait matches only if the
    // runner's conversion gives the same text as the script's UTF-8.
    QVERIFY(sims_.front()->command("send !Liga\\xe7\\xe3o\\r\\n"));
    QVERIFY(runner.waitForFinished(60000));
    // Exit 0 needs both steps to pass: the event matched its text and the command went out.
    QCOMPARE(runner.exitCode(), 0);
}

void RunnerEndToEndTest::waitEventKeepsItsDeadline_data()
{
    QTest::addColumn<QString>("simCommand"); // once the first step has ended
    QTest::addColumn<QByteArray>("steps");
    // noteStart must begin the failed wait's note; noteLacks must not appear in it, and is empty
    // when there is no such limit.
    QTest::addColumn<QString>("noteStart");
    QTest::addColumn<QString>("noteLacks");

    // A backtracking engine never ends this match.
    const QString event = QString(45, 'a') + 'b';
    // The event is 45 'a's then 'b', so ^(a+)+$ fails only after trying every way to split the
    // 'a's. The wait must still end within its 1000 ms and report the event as skipped.
    QTest::addRow("nested repetition on a 46-character event")
        << "event " + event << QByteArray("waitEvent 1000 ~ ^(a+)+$\n") << "skipped: " + event
        << "";
    // The events keep coming long after the wait is over.
    QTest::addRow("a flood of events past the deadline")
        << "flood 100000" << QByteArray("sleep 500\nwaitEvent 0 ~ ^never\n") << "skipped: flood "
        << "flood 100000";
}

void RunnerEndToEndTest::waitEventKeepsItsDeadline()
{
    QFETCH(QString, simCommand);
    QFETCH(QByteArray, steps);
    QFETCH(QString, noteStart);
    QFETCH(QString, noteLacks);
    QProcess runner;
    // The leading sleep gives a point to send the simulator command while a step, not the wait, is
    // running.
    startRunner(runner, {"--port", "UNIT1", "--json"}, "sleep 200\n" + steps);
    QVERIFY(waitForOutput(runner, "\"sleep 200\""));
    QVERIFY(sims_.front()->command(simCommand));
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitCode(), 1);
    const QByteArray out = runner.readAllStandardOutput().trimmed();
    // Only the last JSON line is parsed, since the wait is the last step.
    const QJsonObject wait = QJsonDocument::fromJson(out.mid(out.lastIndexOf('\n') + 1)).object();
    QVERIFY2(wait.value("step").toString().startsWith("waitEvent"), out.right(200));
    // Defaulting to true makes a missing 'ok' field fail this check instead of passing it.
    QCOMPARE(wait.value("ok").toBool(true), false);
    const QString note = wait.value("note").toString();
    // Notes can be very long after a flood, so only their start or end goes into failure messages.
    QVERIFY2(note.startsWith(noteStart), qPrintable(note.left(200)));
    QVERIFY2(noteLacks.isEmpty() || !note.contains(noteLacks), qPrintable(note.right(200)));
}

void RunnerEndToEndTest::scriptErrorsSendNothing_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("errors"); // after "SCRIPT:"

    // The good first line proves the whole script is checked before any step runs.
    QTest::addRow("unknown operation after a good step")
        << QByteArray("setId 777\ngetVersion\n")
        << QStringList{"2: unknown operation 'getVersion'"};
    QTest::addRow("every error, each with its line")
        << QByteArray("setId 777\n\n# note\nsetRXLevel\ngetId 1\nsetRXMode x\ngetId ~ (\n")
        << QStringList{"4: setRXLevel needs a number", "5: getId takes no argument",
                       "6: bad number 'x'", "7: bad regular expression: "};
    // Steps are sent as Windows-1252, so a character that encoding lacks is refused when the
    // script is read.
    QTest::addRow("a character with no Windows-1252 byte")
        << QByteArray("setId 777\ntestCom ≠\n")
        << QStringList{"2: '≠' cannot be sent as Windows-1252"};
    // A last line without its newline is still parsed and reported under its own number.
    QTest::addRow("the last line, without its line end")
        << QByteArray("setId 777\nsleep") << QStringList{"2: sleep needs a number"};
}

// Refused before anything runs: the id the script would set stays the device's.
void RunnerEndToEndTest::scriptErrorsSendNothing()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, errors);
    // Exit 2 with nothing on standard output: not even a TAP plan is written for a refused script.
    const Outcome refused = run({"--port", "UNIT1"}, script);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.out.isEmpty());
    const QString path = lastScript();
    // One error per line on standard error, each prefixed with the script path from lastScript.
    const QStringList lines = QString::fromUtf8(refused.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), errors.size());
    for (qsizetype i = 0; i < errors.size(); ++i)
        QVERIFY2(lines[i].startsWith(path + ':' + errors[i]), qPrintable(lines[i]));

    // The device still answers 001. Had 'setId 777' gone out, this getId would answer 777 and the
    // run would exit 1.
    QCOMPARE(run({"--port", "UNIT1"}, "getId == 001\n").exitCode, 0);
}

void RunnerEndToEndTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // Each message must begin standard error right after 'zentu-run: '. The script is always
    // valid, so only the arguments are at fault.
    QTest::addRow("no port") << QStringList{} << "no --port given";
    QTest::addRow("a port twice") << QStringList{"--port", "UNIT1", "--port", "UNIT1"}
                                  << "port UNIT1 given twice";
    QTest::addRow("jobs zero") << QStringList{"--port", "UNIT1", "--jobs", "0"}
                               << "--jobs needs a whole number from 1, not '0'";
    QTest::addRow("repeat not a number") << QStringList{"--port", "UNIT1", "--repeat", "x"}
                                         << "--repeat needs a whole number from 1, not 'x'";
    QTest::addRow("unknown option")
        << QStringList{"--port", "UNIT1", "--fast"} << "unknown option --fast";
    // A port can carry a label as PORT=SERIAL; '=' with nothing after it is refused.
    QTest::addRow("a serial number left empty")
        << QStringList{"--port", "UNIT1="} << "--port UNIT1= needs a serial number after '='";
    // The report's directory is checked before anything runs, so the run ends with exit 2 instead
    // of losing its report at the end.
    QTest::addRow("a JUnit report nowhere to go")
        << QStringList{"--port", "UNIT1", "--junit", "/nonexistent/dir/report.xml"}
        << "/nonexistent/dir/report.xml: no directory /nonexistent/dir";
}

void RunnerEndToEndTest::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Outcome outcome = run(args, "getId\n");
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.startsWith("zentu-run: " + message.toUtf8()), outcome.err);
}

void RunnerEndToEndTest::stationFileStandsInForOptions_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // on standard error, or the station recorded

    // Relative names in the file resolve beside it: the test finds check.zs and records.db in the
    // same directory.
    const QByteArray station = "[station]\nname = linha-9\nscript = check.zs\n"
                               "db = records.db\nserial_pattern = ^SN-[0-9]+$\n"
                               "[fixture1]\nport = UNIT1\n";
    // No arguments at all, so ports, script, database and station name must all come from the
    // file.
    QTest::addRow("the file alone: its fixtures, script, records and name")
        << station << QStringList{} << 0 << "linha-9";
    // --station replaces the file's name in the record. SN-7 fits the file's serial pattern, so
    // the label is accepted.
    QTest::addRow("the command line over the file")
        << station << QStringList{"--station", "bancada", "--port", "UNIT1=SN-7"} << 0 << "bancada";
    // XY-7 breaks ^SN-[0-9]+$, so the run is refused with exit 2 before any step.
    QTest::addRow("a label that breaks the station's pattern")
        << station << QStringList{"--port", "UNIT1=XY-7"} << 2
        << "zentu-run: --port UNIT1=XY-7: the serial does not match the station's pattern";
    // The key goes into the [station] section, just before [fixture1]. With no --operator given,
    // the run is refused.
    QTest::addRow("the operator required")
        << QByteArray(station).replace("[fixture1]", "operator_required = true\n[fixture1]")
        << QStringList{} << 2 << "zentu-run: the station file wants the operator named";
    // Renaming a key on the file's second line makes it unknown; only the 'file:line: ' prefix is
    // checked.
    QTest::addRow("a bad file is refused with its line")
        << QByteArray(station).replace("name =", "nome =") << QStringList{} << 2
        << "station.conf:2: ";
}

// zentu-run reads the station's file as its window does, the command line over it.
void RunnerEndToEndTest::stationFileStandsInForOptions()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    const QString dir = work_->filePath("config/zentu-station");
    QVERIFY(QDir().mkpath(dir));
    QFile conf(dir + "/station.conf");
    // Checks that the whole file was written before the runner reads it.
    QVERIFY(conf.open(QIODevice::WriteOnly) && conf.write(file) == file.size());
    conf.close();
    // check.zs is the script the file's 'script' key names.
    QFile::copy(writeScript("getId\n"), dir + "/check.zs");

    QProcess runner;
    // Started through the base class directly, so no script path is appended and the file supplies
    // the script.
    QVERIFY(RunnerTesting::startRunner(runner, args));
    QCOMPARE(finishRunner(runner), code);
    const QByteArray err = runner.readAllStandardError();
    if (code != 0) {
        QVERIFY2(err.contains(said.toUtf8()), err);
        // A refused run creates no records database.
        QVERIFY(!QFile::exists(dir + "/records.db"));
        return;
    }
    QVERIFY2(readTap(runner.readAllStandardOutput()).outcomes() == "ok", err);
    QProcess client;
    // The sqlite3 shell prints columns joined by '|', so the expected row reads 'station|UNIT1'.
    client.start("sqlite3", {dir + "/records.db", "SELECT station, port FROM runs"});
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.readAllStandardOutput().trimmed(), (said + "|UNIT1").toUtf8());
}

void RunnerEndToEndTest::helpNamesTheProgram()
{
    // With --help the script argument has no effect on the outcome: exit 0 and usage text.
    const Outcome outcome = run({"--help"}, "getId\n");
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out.left(outcome.out.indexOf('\n')), "Usage: zentu-run [options] [SCRIPT]");
    QVERIFY(outcome.out.contains("zentu-run history SERIAL"));
}

void RunnerEndToEndTest::unopenablePortBesideGoodOne()
{
    const QString absent = work_->filePath("no-such-tty");
    const Outcome outcome = run({"--port", absent, "--port", "UNIT1"}, "getId\nsetRXLevel 2\n");
    // Exit 3 because one port could not open, even though every UNIT1 step passed.
    QCOMPARE(outcome.exitCode, 3);
    QVERIFY2(outcome.tap.error.isEmpty(), qPrintable(outcome.tap.error));
    // The library's text as it came, with what it means.
    QVERIFY(outcome.err.contains(absent.toUtf8() + ": Ausente (no such port)"));
    QStringList good, bad;
    for (const TapPoint &p : outcome.tap.points)
        (p.ok ? good : bad).append(p.description);
    QCOMPARE(good, (QStringList{"UNIT1:1 getId", "UNIT1:2 setRXLevel 2"}));
    // The unopenable port gets one failing point, named after the port with 'openCom'.
    QCOMPARE(bad, QStringList{absent + " openCom"});
    // The comparison of 'bad' just above has already shown a failing point exists, so this search
    // cannot return end().
    const TapPoint &failed = *std::find_if(outcome.tap.points.begin(), outcome.tap.points.end(),
                                           [](const TapPoint &p) { return !p.ok; });
    QCOMPARE(failed.diagnostic.value("error"), "Ausente (no such port)");
}

void RunnerEndToEndTest::portsRunInParallel_data()
{
    // Kept as a string because it goes straight onto the command line.
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<QStringList>("order");

    // A sleep far longer than a start keeps the order plain whatever the load.
    QTest::addRow("all at once") << "4" << QStringList{"1", "1", "1", "1", "3", "3", "3", "3"};
    // With one job each port finishes its script before the next begins, so lines alternate 1, 3
    // per port.
    QTest::addRow("one at a time") << "1" << QStringList{"1", "3", "1", "3", "1", "3", "1", "3"};
}

void RunnerEndToEndTest::portsRunInParallel()
{
    QFETCH(QString, jobs);
    QFETCH(QStringList, order);
    QStringList args{"--jobs", jobs};
    // The set of ports the run must report, compared with those seen in the points.
    QSet<QString> ports{"UNIT1"};
    args << "--port"
         << "UNIT1";
    for (const QString port : {"UNIT2", "UNIT3", "UNIT4"}) {
        startSim(port);
        args << "--port" << port;
        ports.insert(port);
    }
    // Each port sets and then reads back its own id, so a step sent to the wrong unit would fail
    // its check.
    const Outcome outcome = run(args, "setId 321\nsleep 1500\ngetId == 321\n");
    QCOMPARE(outcome.exitCode, 0);
    QStringList lines;
    QSet<QString> seen;
    for (const TapPoint &p : outcome.tap.points) {
        if (p.diagnostic.value("step").startsWith("sleep"))
            continue;
        lines.append(p.diagnostic.value("line"));
        seen.insert(p.diagnostic.value("port"));
    }
    QCOMPARE(lines, order);
    QCOMPARE(seen, ports);
}

void RunnerEndToEndTest::tapReadsBack()
{
    const Outcome outcome =
        run({"--port", "UNIT1", "--repeat", "2"}, "getId == 001\ntestCom AT#1 == ERRO\n");
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.tap.error.isEmpty(), qPrintable(outcome.tap.error));
    QVERIFY(!outcome.tap.bailedOut);
    QCOMPARE(outcome.tap.plan, 4);
    // '#' starts a directive in TAP, so it is escaped in descriptions; the second pass adds ' (run
    // 2)'.
    QCOMPARE(
        outcome.tap.descriptions(),
        (QStringList{"UNIT1:1 getId == 001", "UNIT1:2 testCom AT\\#1 == ERRO",
                     "UNIT1:1 getId == 001 (run 2)", "UNIT1:2 testCom AT\\#1 == ERRO (run 2)"}));
    const TapPoint &first = outcome.tap.points.first();
    QCOMPARE(first.diagnostic.value("port"), "UNIT1");
    QCOMPARE(first.diagnostic.value("line"), "1");
    QCOMPARE(first.diagnostic.value("step"), "getId == 001");
    QCOMPARE(first.diagnostic.value("expected"), "== 001");
    QCOMPARE(first.diagnostic.value("answer"), "001");
    bool isNumber = false;
    // The ms diagnostic must read as a number, zero or more.
    QVERIFY(first.diagnostic.value("ms").toDouble(&isNumber) >= 0 && isNumber);
    // The last point is from the second pass, so its repetition diagnostic is 2.
    QCOMPARE(outcome.tap.points.last().diagnostic.value("repetition"), "2");
}

void RunnerEndToEndTest::junitReadsBack()
{
    const QString absent = work_->filePath("absent");
    const QString report = work_->filePath("report.xml");
    // One labelled port and one that cannot open, plus station and operator, fill both suites'
    // properties.
    const Outcome outcome = run({"--port", "UNIT1=SN-7", "--port", absent, "--junit", report,
                                 "--station", "line-4", "--operator", "ana"},
                                "getId\ngetVersionInfo == 9 & <x>\nsleep 20\n");
    // Exit 3 from the absent port, even though the report is still written.
    QCOMPARE(outcome.exitCode, 3);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // One per testsuite element. The elements inside it attach to the suite read most recently.
    struct Suite
    {
        QString name, tests, failures, errors;
        QStringList cases;
        QString failure, error;
        QMap<QString, QString> properties;
    };
    QList<Suite> suites;
    QStringList times;
    // Every test case's time goes into one list in document order, so index 2 is UNIT1's 'sleep
    // 20'.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == u"testsuite") {
            Suite suite;
            suite.name = a.value("name").toString();
            suite.tests = a.value("tests").toString();
            suite.failures = a.value("failures").toString();
            suite.errors = a.value("errors").toString();
            suites.append(suite);
        } else if (xml.name() == u"testcase") {
            suites.last().cases.append(a.value("name").toString());
            times.append(a.value("time").toString());
        } else if (xml.name() == u"failure") {
            suites.last().failure = xml.readElementText();
        } else if (xml.name() == u"error") {
            suites.last().error = a.value("message").toString();
        } else if (xml.name() == u"property") {
            suites.last().properties.insert(a.value("name").toString(),
                                            a.value("value").toString());
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(suites.size(), 2);
    QCOMPARE(suites[0].name, "UNIT1");
    // Three steps, one failure: version 2.1.0 does not equal 9.
    QCOMPARE(suites[0].tests, "3");
    QCOMPARE(suites[0].failures, "1");
    QCOMPARE(suites[0].errors, "0");
    QCOMPARE(suites[0].cases,
             (QStringList{"1: getId", "2: getVersionInfo == 9 & <x>", "3: sleep 20"}));
    // The failure's text gives expectation and answer on two lines, with '&' and '<x>' read back
    // unescaped.
    QCOMPARE(suites[0].failure, "expected: == 9 & <x>\nanswer: 2.1.0");
    QCOMPARE(suites[1].name, absent);
    QCOMPARE(suites[1].errors, "1");
    QCOMPARE(suites[1].error, "Ausente (no such port)");
    // JUnit times are in seconds, so a 20 ms sleep must show at least 0.02.
    QVERIFY(times.value(2).toDouble() >= 0.02);

    // Each suite names its unit as the records do, and where it ran.
    const QMap<QString, QString> unit = suites[0].properties;
    QCOMPARE(unit.value("unit"), "SN-7");
    QCOMPARE(unit.value("firmware"), "2.1.0");
    QCOMPARE(unit.value("device_id"), "001");
    QCOMPARE(unit.value("station"), "line-4");
    QCOMPARE(unit.value("operator"), "ana");
    // A SHA-256 digest written in hex is 64 characters long.
    QCOMPARE(unit.value("script_sha256").size(), 64);
    // A port that never opened cannot report a serial, so the unit is named after its port.
    QCOMPARE(suites[1].properties.value("unit"), "unknown on " + absent);
    QCOMPARE(suites[1].properties.value("station"), "line-4");
}

void RunnerEndToEndTest::jsonLinesReadBack()
{
    const Outcome outcome = run({"--port", "UNIT1", "--json"}, "getId\ngetRXLevel == 8\n");
    QCOMPARE(outcome.exitCode, 1);
    // One line per step, with no plan or summary.
    const QList<QByteArray> lines = outcome.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QJsonParseError error;
    const QJsonObject failed = QJsonDocument::fromJson(lines[1], &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(failed.value("port").toString(), "UNIT1");
    QCOMPARE(failed.value("line").toInt(), 2);
    QCOMPARE(failed.value("step").toString(), "getRXLevel == 8");
    // Defaulting to true makes a missing 'ok' field fail this check.
    QCOMPARE(failed.value("ok").toBool(true), false);
    QCOMPARE(failed.value("answer").toString(), "4");
    QCOMPARE(failed.value("expected").toString(), "== 8");
    // ms must be a JSON number, not a string.
    QVERIFY(failed.value("ms").isDouble());
}

void RunnerEndToEndTest::stopsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    // "group" as Ctrl-C on a terminal: every process of the job.
    QTest::addColumn<QStringList>("targets");

    // Each row sends its signal to one target: the runner's process alone, or its whole group.
    const QStringList runner{"runner"}, group{"group"};
    QTest::addRow("SIGINT to the runner") << int(SIGINT) << runner;
    QTest::addRow("SIGTERM to the runner") << int(SIGTERM) << runner;
    QTest::addRow("Ctrl-C to the whole job") << int(SIGINT) << group;
    QTest::addRow("SIGHUP to the runner") << int(SIGHUP) << runner;
    QTest::addRow("a closed terminal hangs up the whole job") << int(SIGHUP) << group;
}

void RunnerEndToEndTest::stopsOnSignal()
{
    QFETCH(int, signal);
    QFETCH(QStringList, targets);
    startSim("UNIT2");
    const QString report = work_->filePath("stopped.xml");
    QProcess runner;
    // The child becomes leader of its own process group, so -pid reaches the runner and its
    // workers without hitting the test.
    runner.setChildProcessModifier([] { ::setpgid(0, 0); });
    const QString traces = work_->filePath("traces");
    startRunner(runner,
                {"--port", "UNIT1", "--port", "UNIT2", "--junit", report, "--trace", traces},
                "getId\nsleep 30000\ngetId\n");
    // Two points mean each port's first getId has finished.
    QVERIFY(waitForOutput(runner, "ok 2 - "));
    const pid_t pid = pid_t(runner.processId());
    for (const QString &target : targets)
        QCOMPARE(::kill(target == "group" ? -pid : pid, signal), 0);
    QVERIFY(runner.waitForFinished(CallBoundMs));
    // A normal exit shows the runner caught the signal and ended itself; exit code 130 follows for
    // each signal tested here.
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), 130);
    const QByteArray end = runner.readAllStandardOutput();
    // A bail-out stands in place of the plan, which strict readers refuse before it.
    QVERIFY2(end.endsWith("Bail out! Interrupted\n") && !end.contains("1.."), end);

    // What ran is reported: the first step of each port, then the bail-out.
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Only the two finished getIds are recorded; the interrupted sleeps are not.
    QCOMPARE(file.readAll().count("<testcase "), 2);
    // kill with signal 0 on -pid fails once no process is left in the group.
    QCOMPARE(::kill(-pid, 0), -1); // no worker left behind
    // Each port's trace ends with its close entry, so every line was shut before the exit.
    for (const QString port : {"UNIT1", "UNIT2"}) {
        QFile trace(traces + '/' + port + ".trace");
        QVERIFY(trace.open(QIODevice::ReadOnly));
        QVERIFY2(trace.readAll().trimmed().endsWith(" # close"), qPrintable(port));
    }
    // Both lines were given back: each port opens again at once.
    QCOMPARE(run({"--port", "UNIT1", "--port", "UNIT2"}, "getId\n").exitCode, 0);
}

// timeout(1) signals the runner, then its whole group: two signals at once,
// and one stop. Muted devices keep each worker inside a call when they come.
void RunnerEndToEndTest::timeoutIsOneStop()
{
    startSim("UNIT2");
    // Muted, so each step waits out its deadline and a signal finds the workers inside a call.
    for (const auto &sim : sims_)
        QVERIFY(sim->command("mute on"));
    QProcess runner;
    runner.setChildProcessModifier([] { ::setpgid(0, 0); });
    const QString traces = work_->filePath("traces");
    startRunner(runner, {"--port", "UNIT1", "--port", "UNIT2", "--trace", traces},
                QByteArray("!getId\n").repeated(100));
    // This also matches inside 'not ok 2 - ', which is how these silent steps are reported.
    QVERIFY(waitForOutput(runner, "ok 2 - "));
    const pid_t pid = pid_t(runner.processId());
    QCOMPARE(::kill(pid, SIGTERM), 0);
    // The second signal goes to the group straight after the first, as timeout(1) sends them.
    QCOMPARE(::kill(-pid, SIGTERM), 0);
    QVERIFY(runner.waitForFinished(CallBoundMs));
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), 130);
    // The group is empty: no worker outlived the runner.
    QCOMPARE(::kill(-pid, 0), -1);
    for (const QString port : {"UNIT1", "UNIT2"}) {
        QFile trace(traces + '/' + port + ".trace");
        QVERIFY(trace.open(QIODevice::ReadOnly));
        QVERIFY2(trace.readAll().trimmed().endsWith(" # close"), qPrintable(port));
    }
}

// A runner killed outright cannot stop its workers; they stop themselves.
void RunnerEndToEndTest::workersEndWithTheirRunner()
{
    QProcess runner;
    runner.setChildProcessModifier([] { ::setpgid(0, 0); });
    startRunner(runner, {"--port", "UNIT1"}, "getId\nsleep 30000\n");
    // The first getId has passed, so the worker is in its 30-second sleep when the kill comes.
    QVERIFY(waitForOutput(runner, "ok 1 - "));
    const pid_t pid = pid_t(runner.processId());
    // SIGKILL cannot be caught, so the runner gets no chance to stop its workers.
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QVERIFY(runner.waitForFinished(CallBoundMs));
    // Polled until no process of the group is left, since the workers end on their own after the
    // runner has gone.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(-pid, 0) == -1, CallBoundMs);
    // The port opens again, so the worker that held it has let go.
    QCOMPARE(run({"--port", "UNIT1"}, "getId\n").exitCode, 0);
}

// Some launchers start programs with standard output and error closed.
void RunnerEndToEndTest::closedStandardOutputsStopNothing()
{
    const QString absent = work_->filePath("absent");
    const QString report = work_->filePath("report.xml");
    QProcess runner;
    // Closed in the child before exec, so the runner starts with descriptors 1 and 2 free.
    runner.setChildProcessModifier([] {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
    });
    startRunner(runner, {"--port", absent, "--port", "UNIT1", "--junit", report},
                "getId\nsleep 300\ngetId\n");
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    // The absent port's error went nowhere, and stopped nothing.
    QCOMPARE(runner.exitCode(), 3);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // UNIT1's three steps and the absent port's failed open make four test cases in the report.
    QCOMPARE(file.readAll().count("<testcase "), 4);
}

// Started with descriptors for a few workers only, the runner starts the
// others as running ones end, instead of failing their ports.
void RunnerEndToEndTest::workersWaitForDescriptors()
{
    QStringList args{"--port", "UNIT1"};
    for (const QString port : {"UNIT2", "UNIT3", "UNIT4"}) {
        startSim(port);
        args << "--port" << port;
    }
    QProcess runner;
    runner.setChildProcessModifier([] {
        // Inherited descriptors above standard error are closed so the limit below counts only the
        // runner's own.
        for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
            ::close(fd);
        // Standard descriptors, the signal pipe, the engine's and a few workers' sockets.
        const rlimit few{9, 9};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    startRunner(runner, args, "setId 321\nsleep 300\ngetId == 321\n");
    QVERIFY(runner.waitForFinished(60000));
    const TapStream tap = readTap(runner.readAllStandardOutput());
    QVERIFY2(tap.error.isEmpty(), qPrintable(tap.error));
    // Four ports with three steps each make twelve passes; no port was failed for lack of a
    // descriptor.
    QCOMPARE(tap.outcomes(), QStringList(12, "ok").join(' '));
    QCOMPARE(runner.exitCode(), 0);
}

// Ctrl-C in a repeated run: the screen names the repetition while it runs,
// and after the stop says interrupted, never that every step passed.
void RunnerEndToEndTest::terminalSaysInterruptedAfterAStop()
{
    int master = -1, slave = -1;
    // The pseudo-terminal makes the runner draw its screen instead of writing TAP.
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    QProcess runner;
    runner.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    // Fifty repetitions of a short script keep the run going well past the third repetition, when
    // the signal is sent.
    startRunner(runner, {"--port", "UNIT1", "--repeat", "50"}, "getId\nsleep 20\n");
    QByteArray screen;
    // Appends whatever the master side holds now, so the screen builds up across polls.
    const auto read = [&] { screen += readAvailable(master); };
    // The comma reads first, then tests, so each poll of QTRY sees fresh screen text.
    QTRY_VERIFY_WITH_TIMEOUT((read(), screen.contains("repetition 3 of 50")), 20000);
    ::kill(runner.processId(), SIGINT);
    QVERIFY(runner.waitForFinished(20000));
    // One last read after the exit picks up the summary written during the stop.
    read();
    ::close(slave);
    ::close(master);
    QCOMPARE(runner.exitCode(), 130);
    QVERIFY2(screen.contains("UNIT1  interrupted"), screen);
    QVERIFY2(!screen.contains("All steps passed"), screen);
    // The run stopped midway, so none of the one port's runs counts as ended.
    QVERIFY2(screen.contains("No step failed; 0 of 1 port(s) ran to their end."), screen);
}

void RunnerEndToEndTest::terminalShowsProgressAndSummary_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("progress");
    // rows are texts that must appear in the summary table at the end of the screen.
    QTest::addColumn<QByteArrayList>("rows");
    // getRXMode answers 1, not 7, so one of the two steps fails.
    QTest::addRow("once") << QStringList{"--repeat", "1"}
                          << QByteArray("UNIT1  FAILED    2 steps, 1 failed")
                          << QByteArrayList{"UNIT1     2  getRXMode == 7", "'1' (== 7)"};
    // With --repeat above 1 the summary gains a repetition column, one row per failing pass.
    QTest::addRow("repeated: each failure names its repetition")
        << QStringList{"--repeat", "2"} << QByteArray("UNIT1  FAILED    4 steps, 2 failed")
        << QByteArrayList{"UNIT1     2    1  getRXMode == 7", "UNIT1     2    2  getRXMode == 7",
                          "'1' (== 7)"};
    // Turned away before its first step: not tested, so no error. RECORDS: a
    // file of the test's own, which has never seen the unit.
    QTest::addRow("refused by the interlock")
        << QStringList{"--requires", "radio.zs", "--db", "RECORDS"}
        << QByteArray("UNIT1  refused   0 steps, 0 failed")
        << QByteArrayList{"UNIT1     -  requires"};
}

void RunnerEndToEndTest::terminalShowsProgressAndSummary()
{
    QFETCH(QStringList, options);
    // Replaced here because the path of the work directory is only known once the test runs.
    options.replaceInStrings(QStringLiteral("RECORDS"), work_->filePath("records.db"));
    QFETCH(QByteArray, progress);
    QFETCH(QByteArrayList, rows);
    int master = -1, slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    QProcess runner;
    runner.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    startRunner(runner, QStringList{"--port", "UNIT1"} + options, "getId\ngetRXMode == 7\n");
    QVERIFY(runner.waitForFinished(60000));
    // Exit 1 in every row, the interlock refusal included.
    QCOMPARE(runner.exitCode(), 1);
    const QByteArray screen = readAvailable(master);
    ::close(slave);
    ::close(master);

    // On a terminal the screen replaces TAP entirely.
    QVERIFY2(!screen.contains("TAP version"), screen);
    QVERIFY2(screen.contains(progress), screen);
    // The text from the last 'port ' onward, so rows match only in the summary and never in
    // progress lines.
    const QByteArray summary = screen.mid(screen.lastIndexOf("port "));
    for (const QByteArray &row : rows)
        QVERIFY2(summary.contains(row), summary);
}

void RunnerEndToEndTest::traceHoldsTheLine_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("simCommand");
    QTest::addColumn<int>("exitCode");
    // In order, each "mark text" as a regex; tags start anywhere at an open.
    QTest::addColumn<QStringList>("entries");

    // Before the first step the runner reads what the unit says of itself.
    const QStringList unit{"# open .+", "> \\\\r\\\\n@\\d+ VER\\\\r\\\\n", "< @\\d+ OK 2\\.1\\.0",
                           "> \\\\r\\\\n@\\d+ ID\\\\r\\\\n", "< @\\d+ OK 001"};
    // Before the steps, the runner reads version and id. A refused setting is followed by a ping
    // to tell refusal from silence, and the event from dialling is logged with '!'.
    QTest::addRow("each request and answer, a refusal asked about, an event")
        << QByteArray("getVersionInfo\n!setRXLevel 9\ndialNumber 5\nwaitEvent 3000\n") << "" << 0
        << unit + QStringList{"> \\\\r\\\\n@\\d+ VER\\\\r\\\\n",
                              "< @\\d+ OK 2\\.1\\.0",
                              "> \\\\r\\\\n@\\d+ RXLEVEL 9\\\\r\\\\n",
                              "< @\\d+ ERR RANGE",
                              "> \\\\r\\\\n@\\d+ PING\\\\r\\\\n",
                              "< @\\d+ OK",
                              "> \\\\r\\\\n@\\d+ DIAL 5\\\\r\\\\n",
                              "< @\\d+ OK",
                              "! !Discagem concluida 5",
                              "# close"};
    // Silence is no refusal: the ping goes unanswered too.
    QTest::addRow("a muted device times out") << QByteArray("!getId\n") << "mute on" << 1
                                              << QStringList{"# open .*",
                                                             "> \\\\r\\\\n@\\d+ VER\\\\r\\\\n",
                                                             "# timeout: no answer @\\d+",
                                                             "> \\\\r\\\\n@\\d+ ID\\\\r\\\\n",
                                                             "# timeout: no answer @\\d+",
                                                             "> \\\\r\\\\n@\\d+ ID\\\\r\\\\n",
                                                             "# timeout: no answer @\\d+",
                                                             "> \\\\r\\\\n@\\d+ PING\\\\r\\\\n",
                                                             "# timeout: no answer @\\d+",
                                                             "# close"};
    // Delayed once the unit has been read (during the second sleep): each late answer
    // comes during the next request's wait, or the next call's reading.
    QTest::addRow("late answers are dropped")
        << QByteArray("sleep 1\nsleep 300\n!getId\nsleep 500\nisConnected\n") << "delay 400" << 1
        << unit + QStringList{"> .*@\\d+ ID.*",
                              "# timeout: no answer @\\d+",
                              "> .*@\\d+ PING.*",
                              "# late answer dropped: @\\d+ OK 001",
                              "# timeout: no answer @\\d+",
                              "# late answer dropped: @\\d+ OK",
                              "# close"};
}

void RunnerEndToEndTest::traceHoldsTheLine()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, simCommand);
    QFETCH(int, exitCode);
    QFETCH(QStringList, entries);
    const QString dir = work_->filePath("traces");
    // The 'late answers' row needs its simulator command mid-run, so it waits for the 'sleep 1'
    // line on JSON output first.
    if (script.startsWith("sleep ")) {
        QProcess runner;
        startRunner(runner, {"--port", "UNIT1", "--trace", dir, "--json"}, script);
        QVERIFY(waitForOutput(runner, "\"sleep 1\""));
        QVERIFY(sims_.front()->command(simCommand));
        QVERIFY(runner.waitForFinished(60000));
        QCOMPARE(runner.exitCode(), exitCode);
    } else {
        // The other rows set the simulator up before the run starts.
        if (!simCommand.isEmpty())
            QVERIFY(sims_.front()->command(simCommand));
        QCOMPARE(run({"--port", "UNIT1", "--trace", dir}, script).exitCode, exitCode);
    }

    QFile file(dir + "/UNIT1.trace");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Text with empty lines dropped, so each entry matches exactly one line.
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Exactly as many lines as entries, so an extra or missing exchange fails here.
    QCOMPARE(lines.size(), entries.size());
    qint64 before = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // '\\\\r' in the source becomes a regex that matches a literal backslash and 'r', as the
        // trace writes line ends. Each line must be a number, a space, then the entry.
        const QRegularExpression entry("^(\\d+) " + entries[i] + "$");
        const QRegularExpressionMatch m = entry.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i] + " against " + entries[i]));
        // The leading numbers must never go down from one line to the next.
        QVERIFY(m.captured(1).toLongLong() >= before);
        before = m.captured(1).toLongLong();
    }
}

// A QCoreApplication is enough: the tests use processes and files, no widgets.
QTEST_GUILESS_MAIN(RunnerEndToEndTest)
#include "tst_e2e.moc"
