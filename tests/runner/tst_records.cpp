// zentu-run's results database: runs against zentu-sim, the file read back
// by the sqlite3 client, as anyone reading it later would.
#include "RunnerTesting.h"
#include "SimProcess.h"
#include "TestBounds.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <memory>
#include <unistd.h>

// Runs the zentu-run binary against simulated units and checks what it leaves in the results file,
// reading the file with the sqlite3 client rather than through the runner's own code.
class RecordsTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordsEachRun_data();
    void recordsEachRun();
    void recordsMeasurementsAndAttempts();
    void statusApartFromResult_data();
    void statusApartFromResult();
    void killedRunnerLeavesConsistentFile();
    void sixteenPortsAndTwoRunnersShareOneFile();
    void unusableFileRefusesTheRun_data();
    void unusableFileRefusesTheRun();
    void historyAndFailuresReadTheFile();
    void eachRunNamesItsLine();
    void backlogOfAFileFromBeforeSetAside();
    void overLongTextsAreRefusedBeforeTheRun_data();
    void overLongTextsAreRefusedBeforeTheRun();

private:
    // Standard output goes to the null device, so a test started this way can judge the runner
    // only by its exit code and by the file; the script path is appended after every option.
    void startRunner(QProcess &process, const QStringList &args, const QByteArray &script);
    // Blocks until the runner ends and hands back whatever finishRunner returns for it, which the
    // tests compare as the runner's exit code.
    int run(const QStringList &args, const QByteArray &script);
    // Rows of sql as the sqlite3 client reads them from the file.
    QJsonArray query(const QString &sql) const;

    // Every test and every runner in it uses this one name in the working directory, so several
    // runs in a test accumulate rows in the same file.
    QString db() const { return work_->filePath("records.db"); }
};

void RecordsTest::initTestCase()
{
    // Each check reads the file back through the client, so without it no test here could judge
    // anything and the whole case is skipped rather than failed.
    if (QStandardPaths::findExecutable("sqlite3").isEmpty())
        QSKIP("no sqlite3 client to read the file back (Debian: sqlite3)");
}

void RecordsTest::init()
{
    // Each test starts with one simulator on UNIT1, reached as sims_.front() or sims_[0]; tests
    // needing more ports start further ones themselves.
    QVERIFY(setUpStation());
    startSim("UNIT1");
}

void RecordsTest::cleanup()
{
    tearDownStation();
}

void RecordsTest::startRunner(QProcess &process, const QStringList &args, const QByteArray &script)
{
    process.setStandardOutputFile(QProcess::nullDevice());
    QVERIFY(RunnerTesting::startRunner(process, args + QStringList{writeScript(script)}));
}

int RecordsTest::run(const QStringList &args, const QByteArray &script)
{
    QProcess process;
    startRunner(process, args, script);
    return finishRunner(process);
}

QJsonArray RecordsTest::query(const QString &sql) const
{
    QProcess client;
    // With -json each row comes back as an object keyed by column name; -bail stops at the first
    // failing statement; the statement is one argument, so it needs no quoting.
    client.start("sqlite3", {"-json", "-bail", db(), sql});
    // A timeout or failure only warns; the output is still parsed, and output that is empty or not
    // a JSON array yields an empty array, which is also what a query with no rows gives.
    if (!client.waitForFinished(10000) || client.exitCode() != 0)
        qWarning("sqlite3: %s", client.readAllStandardError().constData());
    return QJsonDocument::fromJson(client.readAllStandardOutput()).array();
}

void RecordsTest::recordsEachRun_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("simCommand");
    QTest::addColumn<QString>("port"); // as given to --port
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("outcomes");

    // The label after '=' in the port gives the serial; without one, as in the next row, the
    // serial is what getId answers, here 001.
    QTest::addRow("a pass, the unit by its label")
        << QByteArray("getId == 001\nsetRXLevel 3\n") << ""
        << "UNIT1=SN-0412"
        << "pass"
        << "SN-0412"
        << "2.1.0"
        << "pass pass";
    QTest::addRow("a fail, the unit by what it says of itself")
        << QByteArray("getId == 001\ngetRXLevel == 7\n") << ""
        << "UNIT1"
        << "fail"
        << "001"
        << "2.1.0"
        << "pass fail";
    // A muted device answers nothing, so both steps end in error and no firmware is learned,
    // leaving the firmware column empty.
    QTest::addRow("an error from a muted device")
        << QByteArray("getId\n!setRXLevel 9\n") << "mute on"
        << "UNIT1=SN-7"
        << "error"
        << "SN-7"
        << ""
        << "error error";
}

void RecordsTest::recordsEachRun()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, simCommand);
    QFETCH(QString, port);
    if (!simCommand.isEmpty())
        QVERIFY(sims_.front()->command(simCommand));
    // The first run sets station and operator; the second run below leaves them out, so only the
    // counts are checked after it.
    run({"--port", port, "--db", db(), "--station", "line-2", "--operator", "Ana Lúcia"}, script);

    const QJsonArray runs = query("SELECT * FROM runs");
    QCOMPARE(runs.size(), 1);
    const QJsonObject r = runs[0].toObject();
    QTEST(r["result"].toString(), "result");
    QCOMPARE(r["status"].toString(), "complete");
    QTEST(r["serial"].toString(), "serial");
    QTEST(r["firmware"].toString(), "firmware");
    // The stored port is the name alone: UNIT1=SN-0412 is recorded as UNIT1, with the label going
    // to the serial instead.
    QCOMPARE(r["port"].toString(), "UNIT1");
    QCOMPARE(r["station"].toString(), "line-2");
    QCOMPARE(r["operator"].toString(), "Ana Lúcia");
    // Only the script's file name is kept; writeScript names the first script of a test check1.zs.
    QCOMPARE(r["script"].toString(), "check1.zs");
    // The hash is of the exact script bytes handed to writeScript, so any change to the script
    // gives a different value.
    QCOMPARE(r["script_sha256"].toString(),
             QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex());
    QCOMPARE(r["runner_version"].toString(), ZENTU_VERSION);
    QVERIFY(!r["library_version"].toString().isEmpty());
    // UTC with exactly three fractional digits and a trailing Z, e.g. 2024-05-01T09:30:00.125Z.
    const QRegularExpression iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$");
    QVERIFY2(iso.match(r["started_at"].toString()).hasMatch(),
             qPrintable(r["started_at"].toString()));
    // Compared as strings: the fixed-width form sorts in time order, so this holds when the run
    // ended in the same or a later millisecond.
    QVERIFY(r["ended_at"].toString() >= r["started_at"].toString());
    // QUuid::fromString gives the null UUID for text it cannot parse, so this fails on an empty or
    // malformed run_id.
    QCOMPARE(QUuid::fromString(r["run_id"].toString()).isNull(), false);

    QStringList outcomes;
    for (const QJsonValue step : query("SELECT outcome FROM steps ORDER BY seq"))
        outcomes.append(step["outcome"].toString());
    QTEST(outcomes.join(' '), "outcomes");
    QCOMPARE(query("SELECT serial FROM units").size(), 1);

    // A second run of the unit adds a run, not a unit.
    run({"--port", port, "--db", db()}, script);
    QCOMPARE(query("SELECT * FROM runs").size(), 2);
    QCOMPARE(query("SELECT * FROM units").size(), 1);
    QCOMPARE(query("SELECT DISTINCT run_id FROM runs").size(), 2);
}

void RecordsTest::recordsMeasurementsAndAttempts()
{
    // Seven steps: five read a value against a bound, then one repeated three times that never
    // passes and one allowed two tries that passes at once.
    run({"--port", "UNIT1", "--db", db()},
        "getRXLevel in 3..5\ngetRXLevel in 4..4\ngetRXLevel in 5..8\ngetVersionInfo in 1..2\n"
        "getVersionInfo >= 2.1.0\n3x getId == 002\n2x getId == 001\n");
    const QJsonArray m = query("SELECT s.outcome, m.value, m.low, m.high FROM measurements m "
                               "JOIN steps s USING (run_id, seq) ORDER BY seq");
    QCOMPARE(m.size(), 5);
    // The simulator reports an RX level of 4, so 3..5 and 4..4 pass and 5..8 fails; the version
    // 2.1.0 gives no number, fails the numeric range 1..2 and passes >= 2.1.0, stored as the low
    // bound with no high.
    const QList<QStringList> expected{{"pass", "4", "3", "5"},
                                      {"pass", "4", "4", "4"},
                                      {"fail", "4", "5", "8"},
                                      {"fail", "", "1", "2"}, // 2.1.0 is no number
                                      {"pass", "", "2.1.0", ""}};
    for (qsizetype i = 0; i < m.size(); ++i) {
        const QJsonObject row = m[i].toObject();
        // A NULL value becomes an empty string and a number is printed shortest, so 4.0 reads as
        // "4" to match the expected rows.
        const QString value = row["value"].isNull() ? "" : QString::number(row["value"].toDouble());
        QCOMPARE((QStringList{row["outcome"].toString(), value, row["low"].toString(),
                              row["high"].toString()}),
                 expected[i]);
    }
    const QJsonArray a = query("SELECT seq, attempt, outcome FROM attempts ORDER BY seq, attempt");
    QStringList attempts;
    for (const QJsonValue row : a)
        attempts.append(QString("%1.%2 %3")
                            .arg(row["seq"].toInt())
                            .arg(row["attempt"].toInt())
                            .arg(row["outcome"].toString()));
    QCOMPARE(attempts, (QStringList{"6.1 fail", "6.2 fail", "6.3 fail", "7.1 pass"}));
}

void RecordsTest::statusApartFromResult_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("result");

    // Status says how the run ended and result what the steps found: the first step fails, the
    // second never runs, so aborted with fail.
    QTest::addRow("stopped at its first failure")
        << QStringList{"--stop-on-failure"} << QByteArray("getId == 002\ngetId\n") << false
        << "aborted"
        << "fail";
    QTest::addRow("interrupted, what ran passed")
        << QStringList{} << QByteArray("getId\nsleep 30000\n") << true << "interrupted"
        << "pass";
    // A second port that cannot be opened is recorded as its own aborted run with result error,
    // next to the UNIT1 run.
    QTest::addRow("a port that would not open")
        << QStringList{"--port", "NOPE"} << QByteArray("getId\n") << false << "aborted"
        << "error";
}

void RecordsTest::statusApartFromResult()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, script);
    QFETCH(bool, interrupt);
    QProcess runner;
    runner.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = environment();
    runner.setProcessEnvironment(env);
    // Started directly rather than through startRunner, so standard output stays readable for
    // waitForOutput.
    runner.start(ZENTU_RUN_PATH, QStringList{"--port", "UNIT1=SN-1", "--db", db()} + args +
                                     QStringList{writeScript(script)});
    QVERIFY(runner.waitForStarted(CallBoundMs));
    if (interrupt) {
        // Waiting for the first step's line before SIGINT makes sure one step is recorded as
        // passed and the interrupt lands during the sleep.
        QVERIFY(waitForOutput(runner, "ok 1 - "));
        QCOMPARE(::kill(pid_t(runner.processId()), SIGINT), 0);
    }
    QVERIFY(runner.waitForFinished(60000));
    // Sorting by port descending puts UNIT1 before NOPE, so last() is the NOPE run in the third
    // row and the only run in the others.
    const QJsonArray runs = query("SELECT status, result FROM runs ORDER BY port DESC");
    QVERIFY(!runs.isEmpty());
    const QJsonObject last = runs.last().toObject();
    QTEST(last["status"].toString(), "status");
    QTEST(last["result"].toString(), "result");
}

// Every run is written whole when it ends: a runner killed in the middle of
// one leaves the runs before it, and nothing of that one.
void RecordsTest::killedRunnerLeavesConsistentFile()
{
    // One finished run of two steps is in the file before the runner that will be killed starts.
    QCOMPARE(run({"--port", "UNIT1", "--db", db()}, "getId\nsetRXLevel 2\n"), 0);
    QProcess runner;
    // Runs in the child just before the exec, putting the runner into a process group of its own.
    runner.setChildProcessModifier([] { ::setpgid(0, 0); });
    QProcessEnvironment env = environment();
    runner.setProcessEnvironment(env);
    runner.start(ZENTU_RUN_PATH, {"--port", "UNIT1", "--db", db(), "--repeat", "1000",
                                  writeScript("getId\nsetRXLevel 3\n")});
    QVERIFY(waitForOutput(runner, "ok 200 - "));
    // SIGKILL cannot be caught, so the runner gets no chance to finish or roll back anything.
    QCOMPARE(::kill(pid_t(runner.processId()), SIGKILL), 0);
    QVERIFY(runner.waitForFinished(CallBoundMs));

    // The file must still open cleanly, keep its foreign keys and hold only the first run with its
    // two steps.
    QCOMPARE(query("PRAGMA integrity_check")[0].toObject()["integrity_check"].toString(), "ok");
    QCOMPARE(query("PRAGMA foreign_key_check").size(), 0);
    QCOMPARE(query("SELECT * FROM runs").size(), 1);
    QCOMPARE(query("SELECT * FROM steps").size(), 2);
}

void RecordsTest::sixteenPortsAndTwoRunnersShareOneFile()
{
    QStringList first{"--db", db()}, second{"--db", db()};
    // UNIT1 is already running from init, so only UNIT2 to UNIT16 are started; ports 1 to 8 go to
    // the first runner and 9 to 16 to the second, each labelled SN-n.
    for (int i = 1; i <= 16; ++i) {
        const QString port = QString("UNIT%1").arg(i);
        if (i > 1)
            startSim(port);
        (i <= 8 ? first : second) << "--port" << port + QString("=SN-%1").arg(i);
    }
    QStringList all = first;
    // mid(2) drops the second list's leading --db and path so they are not given twice.
    all << second.mid(2);
    QCOMPARE(run(all, "getId\nsetRXLevel 4\ngetRXLevel in 4..4\n"), 0);
    QCOMPARE(query("SELECT * FROM runs WHERE result = 'pass'").size(), 16);
    // 16 ports times 3 steps each.
    QCOMPARE(query("SELECT * FROM steps").size(), 48);

    // Two runners of one station at once, eight ports each, many runs each.
    QProcess a, b;
    startRunner(a, first + QStringList{"--repeat", "20"}, "getId\n");
    startRunner(b, second + QStringList{"--repeat", "20"}, "getId\n");
    QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    // Each runner adds one run per port, 16 in all, so --repeat 20 repeats the one-step script
    // inside a port's run rather than making new runs: 320 more steps.
    QCOMPARE(query("SELECT * FROM runs").size(), 32);
    QCOMPARE(query("SELECT * FROM steps").size(), 48 + 16 * 20);
    // The file is in write-ahead-log mode after two runners shared it at once.
    QCOMPARE(query("PRAGMA journal_mode")[0].toObject()["journal_mode"].toString(), "wal");
}

void RecordsTest::unusableFileRefusesTheRun_data()
{
    QTest::addColumn<QString>("name");
    // "dir" is checked first, so that content never reaches a file.
    QTest::addColumn<QByteArray>("content"); // null: no file, "dir": a directory
    QTest::addColumn<QFile::Permissions>("permissions");
    const QFile::Permissions readWrite = QFile::ReadOwner | QFile::WriteOwner;
    QTest::addRow("in no directory") << "nonexistent/records.db" << QByteArray() << readWrite;
    QTest::addRow("a directory") << "records.db" << QByteArray("dir") << readWrite;
    QTest::addRow("not an SQLite file") << "records.db" << QByteArray("setId 777\n") << readWrite;
    QTest::addRow("read only") << "records.db" << QByteArray("")
                               << QFile::Permissions(QFile::ReadOwner);
}

void RecordsTest::unusableFileRefusesTheRun()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QFile::Permissions, permissions);
    const QString path = work_->filePath(name);
    if (content == "dir") {
        QVERIFY(QDir().mkdir(path));
    } else if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        QVERIFY(file.setPermissions(permissions));
        // Permission bits do not stop root from writing, so the read-only case cannot be tested
        // there.
        if (!(permissions & QFile::WriteOwner) && ::geteuid() == 0)
            QSKIP("root may write any file");
    }
    QProcess runner;
    runner.setProcessEnvironment(environment());
    runner.start(ZENTU_RUN_PATH, {"--port", "UNIT1", "--db", path, writeScript("setId 777\n")});
    QVERIFY(runner.waitForFinished(60000));
    // Exit code 2 marks a refused run, distinct from 1 for failed steps.
    QCOMPARE(runner.exitCode(), 2);
    const QByteArray error = runner.readAllStandardError();
    // The message names the runner and the path as the file system takes it, followed by the
    // reason.
    QVERIFY2(error.startsWith("zentu-run: " + QFile::encodeName(path) + ": "), error);
    QVERIFY(runner.readAllStandardOutput().isEmpty()); // refused before the first step
}

// A file last written by a runner from before runs were set aside has no
// such table; forward --check, which only reads, finds none set aside.
// A port the runner cannot tell (here the simulator's terminal by its path)
// is a device; the simulator's name, and a replay of the trace taken there,
// say what they are. Simulated runs are in the unit's history, marked, and
// out of failures unless asked; the unit goes with the value everywhere.
void RecordsTest::eachRunNamesItsLine()
{
    const QByteArray script = "getId\ngetRXLevel in 5..8 dB\n";
    const QString traces = work_->filePath("traces"), junit = work_->filePath("sim.xml");
    // The first run writes its trace under traces as UNIT1.trace, replayed below, and a JUnit
    // report; all three runs exit 1 because 4 is outside 5..8.
    QCOMPARE(
        run({"--port", "UNIT1=SN-1", "--db", db(), "--trace", traces, "--junit", junit}, script),
        1);
    // The same simulator reached through its terminal path, which the runner cannot tell apart
    // from hardware.
    QCOMPARE(run({"--port", sims_[0]->ttyPath() + "=SN-1", "--db", db()}, script), 1);
    startSim("PLAY", {"--replay", traces + "/UNIT1.trace"});
    QCOMPARE(run({"--port", "PLAY=SN-1", "--db", db()}, script), 1);

    QStringList lines;
    // Ordered by start time, so rows follow the order the three runs were made.
    for (const QJsonValue row : query("SELECT line, unit FROM runs JOIN measurements USING "
                                      "(run_id) ORDER BY started_at"))
        lines.append(row["line"].toString() + u' ' + row["unit"].toString());
    QCOMPARE(lines, (QStringList{"simulator dB", "device dB", "replay dB"}));
    QFile report(junit);
    QVERIFY(report.open(QIODevice::ReadOnly));
    QVERIFY(report.readAll().contains("<property name=\"line\" value=\"simulator\"/>"));

    // The exit code is not checked here, only the output, and the lambda's process shadows the
    // query member by name.
    const auto ask = [this](const QStringList &args) {
        QProcess query;
        query.start(ZENTU_RUN_PATH, args + QStringList{"--db", db()});
        query.waitForFinished(30000);
        return query.readAllStandardOutput();
    };
    const QJsonArray history = QJsonDocument::fromJson(ask({"history", "SN-1", "--json"})).array();
    QCOMPARE(history.size(), 3);
    QStringList shown;
    for (const QJsonValue r : history)
        shown.append(r["line"].toString() + u' ' + r["failing"][0]["unit"].toString());
    // History lists newest first, the reverse of the rows above, and the first failing step
    // carries the unit.
    QCOMPARE(shown, (QStringList{"replay dB", "device dB", "simulator dB"}));
    const QByteArray table = ask({"history", "SN-1"});
    QVERIFY2(table.contains("  replay  ") && table.contains("  simulator  ") &&
                 table.contains("2: getRXLevel in 5..8 dB -> '4' dB"),
             table);
    // Without --include-simulated only the device run counts, giving 1 failed step; with it all
    // three runs give 3.
    for (const auto &[asked, failed] :
         {std::pair{QStringList{"failures", "--json"}, 1},
          std::pair{QStringList{"failures", "--json", "--include-simulated"}, 3}}) {
        // Each run's script is a file of its own: a row each.
        int count = 0;
        for (const QJsonValue step : QJsonDocument::fromJson(ask(asked)).array()) {
            count += step["failed_steps"].toInt();
            QCOMPARE(step["answers"][0]["unit"].toString(), "dB");
        }
        QCOMPARE(count, failed);
    }
    QVERIFY(ask({"failures"}).contains("'4' dB x1"));
    // The first run listed is the replay, the newest of the three.
    QCOMPARE(QJsonDocument::fromJson(ask({"runs", "--json"})).array().at(0)["line"].toString(),
             "replay");
}

void RecordsTest::backlogOfAFileFromBeforeSetAside()
{
    QCOMPARE(run({"--port", "UNIT1=SN-1", "--db", db()}, "getId\n"), 0);
    // Run only for its effect; with -json a DROP prints nothing, so the empty result is ignored.
    query("DROP TABLE set_aside");
    QProcess check;
    QVERIFY(RunnerTesting::startRunner(check, {"forward", "--check", "--db", db()}));
    // Exit 1 reports that runs are waiting to be forwarded, here the single run just made.
    QCOMPARE(finishRunner(check), 1);
    const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
    QVERIFY2(said.contains("1 run(s) wait in "), said);
}

void RecordsTest::historyAndFailuresReadTheFile()
{
    startSim("UNIT2");
    const QByteArray script = "getId == 001\ngetRXLevel in 5..8\n";
    // Both units answer getId with 001 and report 4, so each run passes its first step and fails
    // the second.
    run({"--port", "UNIT1=SN-1", "--port", "UNIT2=SN-2", "--db", db()}, script);
    QVERIFY(sims_[1]->command("mute on"));
    // UNIT2 is now muted, so this run ends in error with both steps failing, shown first as the
    // newest.
    run({"--port", "UNIT2=SN-2", "--db", db(), "--station", "line-9"}, script);

    const auto ask = [this](const QStringList &args) {
        QProcess query;
        query.start(ZENTU_RUN_PATH, args + QStringList{"--db", db()});
        query.waitForFinished(30000);
        return std::make_pair(query.exitCode(), query.readAllStandardOutput());
    };
    // Newest first, with the steps that did not pass.
    const auto [historyCode, history] = ask({"history", "SN-2", "--json"});
    QCOMPARE(historyCode, 0);
    const QJsonArray runs = QJsonDocument::fromJson(history).array();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0]["station"].toString(), "line-9");
    QCOMPARE(runs[0]["result"].toString(), "error");
    QCOMPARE(runs[0]["failing"].toArray().size(), 2);
    QCOMPARE(runs[1]["result"].toString(), "fail");
    QCOMPARE(runs[1]["firmware"].toString(), "2.1.0");
    const QJsonObject failing = runs[1]["failing"].toArray()[0].toObject();
    QCOMPARE(failing["line"].toInt(), 2);
    QCOMPARE(failing["step"].toString(), "getRXLevel in 5..8");
    QCOMPARE(failing["answer"].toString(), "4");
    QCOMPARE(failing["value"].toDouble(), 4.0);

    const auto [failuresCode, failures] =
        ask({"failures", "--csv", "--since", "2000-01-01", "--include-simulated"});
    QCOMPARE(failuresCode, 0);
    QCOMPARE(
        QString::fromUtf8(failures).split('\n', Qt::SkipEmptyParts),
        (QStringList{"script,line,step,failed_steps,error_steps,retested_steps,runs,units,answers",
                     "check1.zs,2,getRXLevel in 5..8,2,0,0,2,2,'4' x2",
                     "check2.zs,1,getId == 001,0,1,0,1,1,'' (no answer) x1",
                     "check2.zs,2,getRXLevel in 5..8,0,1,0,1,1,'' (no answer) x1"}));
    const auto [laterCode, later] =
        ask({"failures", "--json", "--since", "2999-01-01", "--include-simulated"});
    QCOMPARE(laterCode, 0);
    QCOMPARE(QJsonDocument::fromJson(later).array().size(), 0);
    // .first is the exit code: text that is not a date is refused with 2.
    QCOMPARE(ask({"failures", "--since", "last week"}).first, 2);
}

void RecordsTest::overLongTextsAreRefusedBeforeTheRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("said");
    // 3000 characters, far past the 200 the messages name as the limit.
    const QString longText(3000, u'x');
    QTest::addRow("a label's serial") << QStringList{"--port", "UNIT1=" + longText}
                                      << QByteArray("the serial of UNIT1 is longer than the 200");
    QTest::addRow("the station") << QStringList{"--port", "UNIT1", "--station", longText}
                                 << QByteArray("station is longer than the 200");
    QTest::addRow("the operator") << QStringList{"--port", "UNIT1", "--operator", longText}
                                  << QByteArray("the operator is longer than the 200");
}

// Both stores hold the same texts: one the server could not take is refused
// before a step runs, not found at forwarding.
void RecordsTest::overLongTextsAreRefusedBeforeTheRun()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, said);
    QProcess runner;
    runner.setProcessEnvironment(environment());
    runner.start(ZENTU_RUN_PATH, args + QStringList{"--db", db(), writeScript("setId 777\n")});
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitCode(), 2);
    const QByteArray error = runner.readAllStandardError();
    QVERIFY2(error.contains(said), error);
    // Nothing on standard output means the refusal came before the first step ran.
    QVERIFY(runner.readAllStandardOutput().isEmpty());
    // The refused run leaves no row in runs.
    QCOMPARE(query("SELECT * FROM runs").size(), 0);
}

// Supplies main with a QCoreApplication, since none of the tests needs a GUI.
QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
