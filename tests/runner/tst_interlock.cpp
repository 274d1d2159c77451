// zentu-run --requires against zentu-sim: a unit is tested only if its
// latest complete run of a script passed, as the station's file and the
// line's PostgreSQL server (one the test starts) say; a unit refused is
// recorded as a refused run with what it lacks.
#include "PgServer.h"
#include "RunnerTesting.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>

// Runs zentu-run as a child process against a simulator on UNIT1. Each history is made by real
// seed runs into a SQLite file, and sometimes the server too. A check run with --requires is then
// judged by its exit code, its stderr and its row in runs.
class InterlockTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aUnitIsTestedOnlyIfItPassedBefore_data();
    void aUnitIsTestedOnlyIfItPassedBefore();
    void badRequirementsAreUsageErrors_data();
    void badRequirementsAreUsageErrors();
    void theServerAnswersForTheLine_data();
    void theServerAnswersForTheLine();
    void aStopEndsTheLookUpAtOnce();
    void aServerAwayIsAskedOnceARun();

private:
    // A run of script SCRIPT@STATION=RESULT (pass, fail, aborted) by the unit
    // on UNIT1, into file (and the server when uri is given).
    void seed(const QString &entry, const QString &label, const QString &file,
              const QString &uri = {});
    // exit stays -1 when the runner could not be started. The three strings stay empty when no row
    // for the checked script is found.
    struct Checked
    {
        int exit = -1;
        QByteArray err;
        QString status, result, reason; // the checked run's record
    };
    // onDevice: the unit's port named by its terminal's path, so a device's.
    Checked check(const QString &label, const QStringList &requirements, const QString &file,
                  const QString &uri = {}, bool onDevice = false);
    // Runs the sqlite3 command-line client and returns its output lines. Columns come joined by
    // '|', the client's default separator.
    QStringList rows(const QString &file, const QString &sql);
    QProcessEnvironment pgEnvironment();

    // One server for the whole test case, started once in initTestCase.
    PgServer server_;
    // Empty when the server started; otherwise the message the server tests are skipped with.
    QString noServer_; // why the server's rows are skipped
    // Numbers each seed's directory, so runs of the same script name never share a file.
    int seeds_ = 0;
};

namespace {

// The times in a reason, which a test cannot know: "(2026-12-17T08:05Z)" as "(T)".
QString timesOut(QString reason)
{
    // Built once and replaced everywhere, so a reason holding two times shows "T" twice.
    static const QRegularExpression time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\dZ");
    return reason.replace(time, "T");
}

// The script a seed runs: passes, fails, or fails and is cut short there.
QByteArray seedScript(const QString &result)
{
    // The pass script expects the simulator's id 001. Otherwise the first line fails, and the
    // second line is what --stop-on-failure leaves unrun, so such a run ends aborted rather than
    // complete.
    return result == "pass" ? "getId == 001\n" : "getId == 999\ngetId\n";
}

} // namespace

void InterlockTest::initTestCase()
{
    // Empty on success; otherwise the reason it could not start.
    noServer_ = server_.startForReadingBack();
}

void InterlockTest::init()
{
    QVERIFY(setUpStation());
    startSim("UNIT1");
    // Drops every table, so rows from an earlier test cannot meet a requirement in this one.
    if (server_.running())
        server_.rows("DROP TABLE IF EXISTS attempts, measurements, steps, runs, units, unit_tests, "
                     "schema_version",
                     work_->path());
}

void InterlockTest::cleanup()
{
    tearDownStation();
    // Brings back a server that a test stopped and left down, e.g. the serverDown rows; resume()
    // answers empty on success.
    if (noServer_.isEmpty() && !server_.running())
        QVERIFY(server_.resume().isEmpty());
}

QProcessEnvironment InterlockTest::pgEnvironment()
{
    QProcessEnvironment env;
    // The password file is only written when a server exists; otherwise the environment stays
    // empty.
    if (noServer_.isEmpty())
        env.insert("PGPASSFILE", server_.writePassFile(work_->path()));
    return env;
}

void InterlockTest::seed(const QString &entry, const QString &label, const QString &file,
                         const QString &uri)
{
    // For "burn-in.zs@line-1=pass" this gives script "burn-in.zs", station "line-1" and result
    // "pass".
    const QString place = entry.section('=', 0, 0), result = entry.section('=', 1);
    const QString script = place.section('@', 0, 0), station = place.section('@', 1);
    // The script's name is what a requirement names: a directory a run.
    const QString dir = work_->filePath(QString("seed%1").arg(++seeds_));
    QVERIFY(QDir().mkpath(dir));
    QFile f(dir + '/' + script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(seedScript(result));
    f.close();
    QStringList args{
        "--port", label.isEmpty() ? "UNIT1" : "UNIT1=" + label, "--station", station, "--db", file};
    // A second --db sends the run to the server as well as the file.
    if (!uri.isEmpty())
        args << "--db" << uri;
    if (result == "aborted")
        args << "--stop-on-failure";
    QProcess runner;
    runner.setStandardOutputFile(QProcess::nullDevice());
    QVERIFY(startRunner(runner, args << f.fileName(), pgEnvironment()));
    // A pass exits 0; a failed or aborted run exits 1.
    QCOMPARE(finishRunner(runner), result == "pass" ? 0 : 1);
}

InterlockTest::Checked InterlockTest::check(const QString &label, const QStringList &requirements,
                                            const QString &file, const QString &uri, bool onDevice)
{
    // onDevice uses the simulator's terminal path in place of the name UNIT1.
    const QString port = onDevice ? sims_[0]->ttyPath() : QStringLiteral("UNIT1");
    QStringList args{
        "--port", label.isEmpty() ? port : port + "=" + label, "--station", "line-2", "--db", file};
    if (!uri.isEmpty())
        args << "--db" << uri;
    for (const QString &r : requirements)
        args << "--requires" << r;
    QProcess runner;
    runner.setStandardOutputFile(QProcess::nullDevice());
    Checked c;
    // The check script passes on the simulator, so an admitted unit's run ends complete with a
    // pass.
    if (!startRunner(runner, args << writeScript("getId == 001\n"), pgEnvironment()))
        return c;
    c.exit = finishRunner(runner);
    c.err = runner.readAllStandardError();
    // The query selects by the check script's file name, which leaves out the seeds' rows. A row
    // such as "refused|error|SN-12 has not …" is split on '|'. The reason is joined back from
    // field 2 on, so any '|' inside it survives.
    const QStringList record =
        rows(file, "SELECT status, result, reason FROM runs WHERE script = '" +
                       QFileInfo(lastScript()).fileName() + "'")
            .value(0)
            .split('|');
    c.status = record.value(0);
    c.result = record.value(1);
    c.reason = record.mid(2).join('|');
    return c;
}

QStringList InterlockTest::rows(const QString &file, const QString &sql)
{
    QProcess client;
    client.start("sqlite3", {file, sql});
    client.waitForFinished(10000);
    return QString::fromUtf8(client.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

void InterlockTest::aUnitIsTestedOnlyIfItPassedBefore_data()
{
    QTest::addColumn<QStringList>("history"); // SCRIPT@STATION=RESULT, oldest first
    QTest::addColumn<QString>("seededAs");    // the label the history was run under
    QTest::addColumn<QString>("label");       // the checked unit's; empty: its device id
    QTest::addColumn<QStringList>("requirements");
    QTest::addColumn<QString>("reason"); // empty: admitted
    QTest::addColumn<bool>("onDevice");  // the checked unit's port a device's, not UNIT1

    // Names station line-1. The seeds run there, while the check runs at line-2.
    const QStringList burnIn{"burn-in.zs@line-1"};
    QTest::addRow("passed there: admitted") << QStringList{"burn-in.zs@line-1=pass"} << "SN-12"
                                            << "SN-12" << burnIn << "" << false;
    // The latest complete run decides, even when an earlier one passed.
    QTest::addRow("failed there last: refused")
        << QStringList{"burn-in.zs@line-1=pass", "burn-in.zs@line-1=fail"} << "SN-12"
        << "SN-12" << burnIn
        << "SN-12 has not passed burn-in.zs@line-1: its latest run there failed (T)" << false;
    QTest::addRow("failed, then passed: admitted")
        << QStringList{"burn-in.zs@line-1=fail", "burn-in.zs@line-1=pass"} << "SN-12"
        << "SN-12" << burnIn << "" << false;
    QTest::addRow("never tested: refused")
        << QStringList{} << "SN-12"
        << "SN-12" << burnIn << "SN-12 has not passed burn-in.zs@line-1: never tested there"
        << false;
    QTest::addRow("passed at another station only: refused")
        << QStringList{"burn-in.zs@line-3=pass"} << "SN-12"
        << "SN-12" << burnIn << "SN-12 has not passed burn-in.zs@line-1: never tested there"
        << false;
    // A requirement that names no station is met by a pass at any station.
    QTest::addRow("passed at another station, none named: admitted")
        << QStringList{"burn-in.zs@line-3=pass"} << "SN-12"
        << "SN-12" << QStringList{"burn-in.zs"} << "" << false;
    // Aborted runs are passed over when finding the latest complete run. One only appears in the
    // reason when nothing complete exists.
    QTest::addRow("a later aborted run leaves the pass standing")
        << QStringList{"burn-in.zs@line-1=pass", "burn-in.zs@line-1=aborted"} << "SN-12"
        << "SN-12" << burnIn << "" << false;
    QTest::addRow("only an aborted run: refused")
        << QStringList{"burn-in.zs@line-1=aborted"} << "SN-12"
        << "SN-12" << burnIn
        << "SN-12 has not passed burn-in.zs@line-1: no complete run there (its latest was "
           "aborted, T)"
        << false;
    // A pass recorded under SN-13 does not count for SN-12.
    QTest::addRow("another unit's pass: refused")
        << QStringList{"burn-in.zs@line-1=pass"} << "SN-13"
        << "SN-12" << burnIn << "SN-12 has not passed burn-in.zs@line-1: never tested there"
        << false;
    QTest::addRow("by its device id, passed: admitted")
        << QStringList{"burn-in.zs@line-1=pass"} << ""
        << "" << burnIn << "" << false;
    // A unit known only by its device id is looked up as 001, and the pass recorded as SN-12 does
    // not count for it.
    QTest::addRow("by its device id, where its pass was under a label: refused")
        << QStringList{"burn-in.zs@line-1=pass"} << "SN-12"
        << "" << burnIn << "001 has not passed burn-in.zs@line-1: never tested there" << false;
    QTest::addRow("two requirements, both met: admitted")
        << QStringList{"burn-in.zs@line-1=pass", "rf.zs@line-1=pass"} << "SN-12"
        << "SN-12" << QStringList{"burn-in.zs@line-1", "rf.zs"} << "" << false;
    // With no station named, the reason has no "there".
    QTest::addRow("two requirements, one unmet: refused for it")
        << QStringList{"burn-in.zs@line-1=pass", "rf.zs@line-1=fail"} << "SN-12"
        << "SN-12" << QStringList{"burn-in.zs@line-1", "rf.zs"}
        << "SN-12 has not passed rf.zs: its latest run failed (T)" << false;
    // Each unmet requirement is told, joined by "; nor ".
    QTest::addRow("two requirements unmet: both said")
        << QStringList{} << "SN-12"
        << "SN-12" << QStringList{"burn-in.zs@line-1", "rf.zs"}
        << "SN-12 has not passed burn-in.zs@line-1: never tested there; nor rf.zs: never "
           "tested"
        << false;
    // Every seed ran on the simulator registered as UNIT1.
    QTest::addRow("a simulator's pass, for a unit on a device: refused")
        << QStringList{"burn-in.zs@line-1=pass"} << "SN-12"
        << "SN-12" << burnIn << "SN-12 has not passed burn-in.zs@line-1: never tested there"
        << true;
}

void InterlockTest::aUnitIsTestedOnlyIfItPassedBefore()
{
    QFETCH(QStringList, history);
    QFETCH(QString, seededAs);
    QFETCH(QString, label);
    QFETCH(QStringList, requirements);
    QFETCH(QString, reason);
    QFETCH(bool, onDevice);
    const QString file = work_->filePath("station.db");
    // All seeds go into the one station file, with no server.
    for (const QString &entry : history)
        seed(entry, seededAs, file);
    const Checked c = check(label, requirements, file, {}, onDevice);
    if (reason.isEmpty()) {
        QVERIFY2(c.exit == 0, c.err);
        QCOMPARE(c.status, "complete");
        QCOMPARE(c.result, "pass");
        return;
    }
    QCOMPARE(c.exit, 1);
    // stderr holds a single line, "zentu-run: PORT: REASON".
    const QString port = onDevice ? sims_[0]->ttyPath() : QStringLiteral("UNIT1");
    QCOMPARE(timesOut(QString::fromUtf8(c.err)), "zentu-run: " + port + ": " + reason + '\n');
    QCOMPARE(c.status, "refused");
    // A refused unit is still recorded as a run, with status refused and result error.
    QCOMPARE(c.result, "error");
    QCOMPARE(timesOut(c.reason), reason);
    // Refused before its first step: the device was asked nothing of the script.
    QCOMPARE(rows(file, "SELECT count(*) FROM steps s JOIN runs r ON r.run_id = s.run_id "
                        "WHERE r.status = 'refused'"),
             QStringList{"0"});
}

void InterlockTest::badRequirementsAreUsageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // Usage errors exit 2.
    QTest::addRow("no script") << QStringList{"--requires", "@line-1", "--db", "r.db"}
                               << "--requires takes SCRIPT or SCRIPT@STATION, not '@line-1'";
    QTest::addRow("no station after @")
        << QStringList{"--requires", "burn-in.zs@", "--db", "r.db"}
        << "--requires takes SCRIPT or SCRIPT@STATION, not 'burn-in.zs@'";
    QTest::addRow("no records to read")
        << QStringList{"--requires", "burn-in.zs"}
        << "--requires reads the records: --db FILE or URI, here or in the station file";
}

void InterlockTest::badRequirementsAreUsageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QProcess runner;
    // The working directory is set so a relative "r.db" would be created under work_ if the runner
    // opened it.
    runner.setWorkingDirectory(work_->path());
    QVERIFY(startRunner(runner, QStringList{"--port", "UNIT1"} + args << writeScript("getId\n")));
    QCOMPARE(finishRunner(runner), 2);
    QVERIFY2(runner.readAllStandardError().startsWith(("zentu-run: " + error + '\n').toUtf8()),
             qPrintable(error));
    // The file's absence shows the arguments were rejected before any database was opened.
    QVERIFY(!QFile::exists(work_->filePath("r.db")));
}

void InterlockTest::theServerAnswersForTheLine_data()
{
    QTest::addColumn<QStringList>(
        "history"); // STATION=RESULT, oldest first; " offline": server down
    QTest::addColumn<QString>("requirement");
    QTest::addColumn<bool>("serverDown");
    QTest::addColumn<QString>("reason"); // empty: admitted; "…" ends a prefix

    QTest::addRow("another station's pass, on the server: admitted")
        << QStringList{"line-1=pass"} << "burn-in.zs@line-1" << false << "";
    // line-2's own file holds a pass, but line-1's later fail on the server is the latest run.
    QTest::addRow("another station's later fail outweighs this file's pass")
        << QStringList{"line-2=pass", "line-1=fail"} << "burn-in.zs" << false
        << "SN-12 has not passed burn-in.zs: its latest run failed (T)";
    // The pass was made while the server was stopped, so only line-2's file has it. It is newer
    // than the fail on the server.
    QTest::addRow("this file's pass the server has not had yet: admitted")
        << QStringList{"line-1=fail", "line-2=pass offline"} << "burn-in.zs" << false << "";
    // With the server down, only line-2's file is read. It lacks line-1's pass, so the reason
    // gives both the server failure and the file's answer.
    QTest::addRow("server down, its pass unknown here: refused, saying so")
        << QStringList{"line-1=pass"} << "burn-in.zs@line-1" << true
        << "SN-12 has not passed burn-in.zs@line-1: the central database could not be asked "
           "(…); the local file says: never tested there";
    QTest::addRow("server down, the file's fail: refused, saying so")
        << QStringList{"line-2=fail"} << "burn-in.zs" << true
        << "SN-12 has not passed burn-in.zs: the central database could not be asked (…); the "
           "local file says: its latest run failed (T)";
    QTest::addRow("server down, the file's pass: admitted")
        << QStringList{"line-2=pass"} << "burn-in.zs" << true << "";
}

// Station line-1 keeps its runs in its own file; line-2, which checks, in
// another: what line-1 ran reaches line-2 only through the server.
void InterlockTest::theServerAnswersForTheLine()
{
    // Without a server, these rows are skipped with the reason it gave.
    if (!noServer_.isEmpty())
        QSKIP(qPrintable(noServer_));
    QFETCH(QStringList, history);
    QFETCH(QString, requirement);
    QFETCH(bool, serverDown);
    QFETCH(QString, reason);
    const QString here = work_->filePath("line-2.db");
    for (const QString &entry : history) {
        const QString station = entry.section('=', 0, 0);
        const bool offline = entry.endsWith(" offline");
        // The server is stopped for just this seed, so its run stays in the local file until
        // forwarded later.
        if (offline)
            server_.stop();
        const QString result = entry.section('=', 1).section(' ', 0, 0);
        // A line-2 seed writes into the very file the check reads; other stations write into their
        // own files. Every seed is also given the server.
        seed("burn-in.zs@" + station + '=' + result, "SN-12",
             station == "line-2" ? here : work_->filePath(station + ".db"), server_.uri());
        if (offline)
            QVERIFY(server_.resume().isEmpty());
    }
    if (serverDown)
        server_.stop();
    const Checked c = check("SN-12", {requirement}, here, server_.uri());
    if (reason.isEmpty()) {
        QVERIFY2(c.exit == 0, c.err);
        QCOMPARE(c.status, "complete");
        return;
    }
    QCOMPARE(c.exit, 1);
    QCOMPARE(c.status, "refused");
    // libpq's words for a server away are its own: the rest is exact.
    QString shown = timesOut(c.reason);
    // The text libpq puts in the parentheses is reduced to "…" before comparing.
    shown.replace(QRegularExpression("could not be asked \\(.*\\); "), "could not be asked (…); ");
    QCOMPARE(shown, reason);
    QVERIFY2(c.err.contains("zentu-run: UNIT1: SN-12 has not passed"), c.err);
}

// The lookup waits on a server that never answers: a stop signal ends it at
// once, the unit's run interrupted, not refused.
void InterlockTest::aStopEndsTheLookUpAtOnce()
{
    QTcpServer silent; // the kernel completes each connection; nothing ever answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // connect_timeout=60 would hold the runner for a minute if the signal did not cut the look-up
    // short.
    const QString uri = QString("postgresql://zentu@127.0.0.1:%1/zentu?connect_timeout=60")
                            .arg(silent.serverPort());
    const QString file = work_->filePath("station.db");
    QProcess runner;
    runner.setStandardOutputFile(QProcess::nullDevice());
    QVERIFY(startRunner(runner, {"--port", "UNIT1=SN-12", "--db", file, "--db", uri, "--requires",
                                 "burn-in.zs", writeScript("getId\n")}));
    // Its connection is the look-up under way.
    QVERIFY(silent.waitForNewConnection(20000));
    ::kill(pid_t(runner.processId()), SIGINT);
    // Well inside the connect timeout.
    QCOMPARE(finishRunner(runner, 20000), 130);
    // One row, interrupted, with an empty reason.
    QCOMPARE(rows(file, "SELECT status, reason FROM runs"), QStringList{"interrupted|"});
}

// Each unit would wait out the connect timeout: after the first, the others
// are decided on the file alone. The server sees the look-up and, at the
// end, the forwarding.
void InterlockTest::aServerAwayIsAskedOnceARun()
{
    // A second unit, so there is a unit after the first that could ask the server again.
    startSim("UNIT2");
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString uri =
        QString("postgresql://zentu@127.0.0.1:%1/zentu?connect_timeout=2").arg(silent.serverPort());
    const QString file = work_->filePath("station.db");
    QProcess runner;
    runner.setStandardOutputFile(QProcess::nullDevice());
    QVERIFY(startRunner(runner, {"--port", "UNIT1=SN-1", "--port", "UNIT2=SN-2", "--db", file,
                                 "--db", uri, "--requires", "burn-in.zs", writeScript("getId\n")}));
    // Both units are refused, since neither file nor server shows a pass, so the run exits 1.
    QCOMPARE(finishRunner(runner), 1);
    int connections = 0;
    // Keeps accepting until a 100 ms wait brings nothing new, counting each connection and
    // discarding it.
    while (silent.waitForNewConnection(100))
        while (silent.hasPendingConnections()) {
            delete silent.nextPendingConnection();
            ++connections;
        }
    QCOMPARE(connections, 2);
    // Both units' reasons tell that the server could not be asked and that the file shows no test.
    const QStringList reasons = rows(file, "SELECT reason FROM runs ORDER BY serial");
    QCOMPARE(reasons.size(), 2);
    for (const QString &reason : reasons)
        QVERIFY2(reason.contains("the central database could not be asked (") &&
                     reason.endsWith("the local file says: never tested"),
                 qPrintable(reason));
}

QTEST_GUILESS_MAIN(InterlockTest)
#include "tst_interlock.moc"
