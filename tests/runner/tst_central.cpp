// zentu-run forwarding its runs to a real PostgreSQL server: one this test
// starts itself (initdb and postgres, on a Unix socket in a temporary
// directory, password authentication), so it can stop and start it again.
#include "PgServer.h"
#include "RunnerTesting.h"
#include "SimProcess.h"
#include "TestBounds.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <memory>
#include <pwd.h>
#include <unistd.h>

class CentralTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverHoldsTheSameRows();
    void aSimulatedRunOnTheServer();
    void storesAndForwardsWhenTheServerIsDown();
    void aServerThatNeverAnswersHoldsNothingUp();
    void severalRunnersAtOnce();
    void passwordInTheUriIsRefused_data();
    void passwordInTheUriIsRefused();
    void aStalledServerHoldsNothingUp();
    void aRunTheServerRefusesIsSetAside();
    void aStationRoleOnlySelectsAndInserts();
    void aNewerServerIsRefused();
    void aStopSignalEndsForwardingAtOnce_data();
    void aStopSignalEndsForwardingAtOnce();
    void theForwardCommandSendsWhatWaits();
    void aMisconfiguredStationSaysSoOnEveryRun_data();
    void aMisconfiguredStationSaysSoOnEveryRun();

private:
    QProcess *startRunner(const QStringList &args, const QByteArray &script, bool output = false);
    // zentu-run forward ARGS: its exit status, what it wrote on each stream.
    int forward(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr);
    // A second session that holds an exclusive lock on table until the test ends.
    bool holdServerLock(const QString &table);
    // A second connection that holds the local file's write lock until the test ends.
    bool holdLocalLock();
    QStringList args(const QString &label) const
    {
        return {"--port", "UNIT1=" + label, "--db", work_->filePath("station.db"),
                "--db",   server_.uri()};
    }
    int run(const QStringList &args, const QByteArray &script, QByteArray *err = nullptr);
    QStringList serverRows(const QString &sql);
    QStringList localRows(const QString &sql);

    PgServer server_;
    QString passFile_; // the runners' PGPASSFILE when not the server's own
    QString skip_;
    std::vector<std::unique_ptr<QProcess>> runners_;
};

void CentralTest::initTestCase()
{
    if (const QString why = server_.startForReadingBack(); !why.isEmpty())
        QSKIP(qPrintable(why));
}

void CentralTest::init()
{
    QVERIFY(setUpStation());
    startSim("UNIT1");
    // Each test starts from an empty server.
    serverRows("DROP TABLE IF EXISTS attempts, measurements, steps, runs, units, schema_version");
    // A station's role, as docs/records.md grants it; made once for the server.
    serverRows(
        "DO $$BEGIN CREATE ROLE station LOGIN PASSWORD '" + server_.password +
        "'; EXCEPTION WHEN duplicate_object THEN NULL; END$$; ALTER ROLE station PASSWORD '" +
        server_.password + "'");
    passFile_.clear();
}

void CentralTest::cleanup()
{
    runners_.clear();
    tearDownStation();
    // A test that failed with the server stopped leaves it to the next.
    if (!server_.running())
        QVERIFY(server_.resume().isEmpty());
}

QProcess *CentralTest::startRunner(const QStringList &args, const QByteArray &script, bool output)
{
    const QString path = script.isNull() ? QString() : writeScript(script);
    auto runner = std::make_unique<QProcess>();
    QProcessEnvironment env;
    const QString passFile = server_.writePassFile(work_->path());
    env.insert("PGPASSFILE", passFile_.isEmpty() ? passFile : passFile_);
    // The default local file under the test's own home.
    env.insert("HOME", work_->path());
    env.insert("XDG_DATA_HOME", work_->filePath(".local/share"));
    if (!output)
        runner->setStandardOutputFile(QProcess::nullDevice());
    RunnerTesting::startRunner(*runner, path.isEmpty() ? args : args + QStringList{path}, env);
    runners_.push_back(std::move(runner));
    return runners_.back().get();
}

int CentralTest::run(const QStringList &args, const QByteArray &script, QByteArray *err)
{
    QProcess *runner = startRunner(args, script);
    const int code = finishRunner(*runner);
    if (err)
        *err = runner->readAllStandardError();
    return code;
}

int CentralTest::forward(const QStringList &args, QByteArray *out, QByteArray *err)
{
    QProcess *runner = startRunner(QStringList{"forward"} + args, QByteArray(), true);
    const int code = finishRunner(*runner);
    if (out)
        *out = runner->readAllStandardOutput();
    if (err)
        *err = runner->readAllStandardError();
    return code;
}

QStringList CentralTest::serverRows(const QString &sql)
{
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSFILE", server_.writePassFile(work_->path()));
    psql.setProcessEnvironment(env);
    psql.start("psql", {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", server_.uri(), "-c", sql});
    if (!psql.waitForFinished(30000) || psql.exitCode() != 0)
        qWarning("psql: %s", psql.readAllStandardError().constData());
    return QString::fromUtf8(psql.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QStringList CentralTest::localRows(const QString &sql)
{
    QProcess client;
    client.start("sqlite3", {work_->filePath("station.db"), sql});
    client.waitForFinished(10000);
    return QString::fromUtf8(client.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

void CentralTest::serverHoldsTheSameRows()
{
    const QStringList db{"--db", work_->filePath("station.db"), "--db", server_.uri()};
    QCOMPARE(run(QStringList{"--port", "UNIT1=SN-0412"} + db,
                 "getId == 001\ngetRXLevel in 3..5\n2x getRXMode == 9\n"),
             1);
    // Row for row, in both: each table's rows in one order, '|' between columns.
    for (const QString table : {"units", "runs", "steps", "measurements", "attempts"}) {
        const QString sql = QString("SELECT * FROM %1 ORDER BY 1, 2").arg(table);
        QStringList central = serverRows(sql), local = localRows(sql);
        QVERIFY2(!central.isEmpty(), qPrintable(table));
        // The one difference is how each client prints a whole number held as a real.
        static const QRegularExpression whole("\\|(-?\\d+)\\.0(?=\\||$)");
        local.replaceInStrings(whole, "|\\1");
        QCOMPARE(central, local);
    }
    QCOMPARE(serverRows("SELECT version FROM schema_version"), QStringList{"2"});

    // The history, read from the server as from the file.
    QProcess history;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSFILE", server_.writePassFile(work_->path()));
    history.setProcessEnvironment(env);
    history.start(ZENTU_RUN_PATH, {"history", "SN-0412", "--json", "--db", server_.uri()});
    QVERIFY(history.waitForFinished(30000));
    QCOMPARE(history.exitCode(), 0);
    const QJsonArray runs = QJsonDocument::fromJson(history.readAllStandardOutput()).array();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0]["failing"].toArray().size(), 1);
}

// The line's failures leave out what a simulator answered, unless asked.
void CentralTest::aSimulatedRunOnTheServer()
{
    QCOMPARE(run(args("SN-1"), "getRXLevel in 5..8 dB\n"), 1);
    QCOMPARE(serverRows("SELECT r.line, m.unit FROM runs r JOIN measurements m USING (run_id)"),
             QStringList{"simulator|dB"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSFILE", server_.writePassFile(work_->path()));
    for (const auto &[asked, rows] :
         {std::pair{QStringList{}, 0}, std::pair{QStringList{"--include-simulated"}, 1}}) {
        QProcess failures;
        failures.setProcessEnvironment(env);
        failures.start(ZENTU_RUN_PATH,
                       QStringList{"failures", "--json", "--db", server_.uri()} + asked);
        QVERIFY(failures.waitForFinished(30000));
        QCOMPARE(failures.exitCode(), 0);
        QCOMPARE(QJsonDocument::fromJson(failures.readAllStandardOutput()).array().size(), rows);
    }
}

// With the server down the run goes on, at once, into the local file; the
// next run sends both, and none twice.
void CentralTest::storesAndForwardsWhenTheServerIsDown()
{
    const QStringList args{"--port", "UNIT1=SN-1", "--db", work_->filePath("station.db"),
                           "--db",   server_.uri()};
    QCOMPARE(run(args, "getId\n"), 0);
    server_.stop();
    QElapsedTimer took;
    took.start();
    QByteArray err;
    QCOMPARE(run(args, "getId\nsetRXLevel 2\n", &err), 0);
    qInfo("with the server down the run took %lld ms", took.elapsed());
    QVERIFY2(err.contains("central database: ") && err.contains("1 run(s) kept in"), err);
    QVERIFY2(!err.contains(server_.password), err);
    QCOMPARE(localRows("SELECT count(*) FROM runs"), QStringList{"2"});

    QVERIFY(server_.resume().isEmpty());
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"1"});
    QCOMPARE(run(args, "getId\n", &err), 0);
    QCOMPARE(err, QByteArray("zentu-run: central database: 1 waiting run(s) forwarded\n"));
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"3"});
    QCOMPARE(serverRows("SELECT count(*) FROM steps"), QStringList{"4"});
    QCOMPARE(serverRows("SELECT count(DISTINCT run_id) FROM runs"), QStringList{"3"});
    // A run the server has is not sent again, even when the local file forgot it was.
    localRows("DELETE FROM forwarded");
    QCOMPARE(run(args, "getId\n"), 0);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"4"});
    QCOMPARE(serverRows("SELECT count(*) FROM steps"), QStringList{"5"});
}

// A host that takes the connection and then says nothing, as one behind a
// stalled link does: the connect timeout ends the wait, the run stands.
void CentralTest::aServerThatNeverAnswersHoldsNothingUp()
{
    QTcpServer silent; // the kernel completes each connection; nothing ever answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString uri = QString("postgresql://zentu@127.0.0.1:%1/zentu").arg(silent.serverPort());
    QElapsedTimer took;
    took.start();
    QByteArray err;
    QCOMPARE(run({"--port", "UNIT1=SN-1", "--db", work_->filePath("station.db"), "--db", uri},
                 "getId\n", &err),
             0);
    qInfo("with a silent server the run took %lld ms", took.elapsed());
    QVERIFY2(err.contains("central database: ") && err.contains("1 run(s) kept in"), err);
    QCOMPARE(localRows("SELECT count(*) FROM runs"), QStringList{"1"});
}

// Stations of a line at once, each with its own file, into one server.
void CentralTest::severalRunnersAtOnce()
{
    QList<QProcess *> runners;
    for (int i = 1; i <= 4; ++i) {
        const QString port = QString("UNIT%1").arg(i);
        if (i > 1)
            startSim(port);
        runners.append(startRunner({"--port", port, "--station", QString("station-%1").arg(i),
                                    "--db", work_->filePath(QString("station%1.db").arg(i)), "--db",
                                    server_.uri(), "--repeat", "5"},
                                   "getId\nsetRXLevel 3\n"));
    }
    for (QProcess *runner : runners) {
        QVERIFY(runner->waitForFinished(60000));
        QCOMPARE(runner->exitCode(), 0);
        QVERIFY2(runner->readAllStandardError().isEmpty(), "");
    }
    QCOMPARE(serverRows("SELECT count(DISTINCT station) FROM runs"), QStringList{"4"});
    QCOMPARE(serverRows("SELECT count(*) FROM steps"), QStringList{"40"});
}

void CentralTest::passwordInTheUriIsRefused_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addRow("well formed") << "postgresql://zentu:hunter2@/postgres";
    QTest::addRow("a bad percent escape") << "postgresql://zentu:hunter2%zz@/postgres";
    QTest::addRow("an unclosed IPv6 host") << "postgresql://zentu:hunter2@[::1/postgres";
    QTest::addRow("a slash in it") << "postgresql://zentu:hun/ter2@db.example/postgres";
    QTest::addRow("as a parameter") << "postgresql:///postgres?password=hunter2%zz";
}

// Refused before anything runs, and never quoted back into the station's logs.
void CentralTest::passwordInTheUriIsRefused()
{
    QFETCH(QString, uri);
    QByteArray err;
    QCOMPARE(run({"--port", "UNIT1", "--db", uri}, "getId\n", &err), 2);
    QVERIFY2(err.contains("~/.pgpass") && !err.contains("hun") && !err.contains("ter2"), err);
}

bool CentralTest::holdServerLock(const QString &table)
{
    auto psql = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSFILE", server_.writePassFile(work_->path()));
    psql->setProcessEnvironment(env);
    psql->start("psql", {"-X", "-q", server_.uri()});
    if (!psql->waitForStarted())
        return false;
    psql->write(QString("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE;\n").arg(table).toUtf8());
    psql->waitForBytesWritten();
    runners_.push_back(std::move(psql));
    const QString held = "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                         "WHERE c.relname = '" +
                         table + "' AND l.mode = 'AccessExclusiveLock' AND l.granted";
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired())
        if (serverRows(held) == QStringList{"1"})
            return true;
    return false;
}

bool CentralTest::holdLocalLock()
{
    auto sqlite = std::make_unique<QProcess>();
    sqlite->start("sqlite3", {work_->filePath("station.db")});
    if (!sqlite->waitForStarted())
        return false;
    // A lock held a moment by another (a checkpoint) must not make it give up.
    sqlite->write(".timeout 10000\nBEGIN IMMEDIATE;\n");
    sqlite->waitForBytesWritten();
    runners_.push_back(std::move(sqlite));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QProcess probe;
        probe.start("sqlite3", {"-cmd", ".timeout 0", work_->filePath("station.db"),
                                "BEGIN IMMEDIATE; ROLLBACK;"});
        probe.waitForFinished(10000);
        if (probe.readAllStandardError().contains("locked"))
            return true;
    }
    return false;
}

// Another session holds a table the run needs, as a migration or a stuck
// station does: the run ends with its own status, its record waits in the
// file, and goes when the lock is gone.
void CentralTest::aStalledServerHoldsNothingUp()
{
    QCOMPARE(run(args("SN-1"), "getId\n"), 0);
    QVERIFY(holdServerLock("runs"));
    QByteArray err;
    QElapsedTimer took;
    took.start();
    QCOMPARE(run(args("SN-2"), "getId\n", &err), 0);
    qInfo("with a table locked on the server the run took %lld ms", took.elapsed());
    QVERIFY2(err.contains("central database: ") && err.contains("1 run(s) kept in"), err);
    QCOMPARE(localRows("SELECT count(*) FROM runs"), QStringList{"2"});
    runners_.clear(); // the lock goes with its session
    QCOMPARE(run(args("SN-3"), "getId\n", &err), 0);
    QCOMPARE(err, QByteArray("zentu-run: central database: 1 waiting run(s) forwarded\n"));
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"3"});
}

// A run of a file an older runner wrote, with a serial the server's index
// cannot hold: set aside with the server's reason, the runs after it sent.
void CentralTest::aRunTheServerRefusesIsSetAside()
{
    QCOMPARE(run(args("SN-1"), "getId\n"), 0);
    // Text that does not compress: the server would hold a short one compressed.
    QString serial;
    while (serial.size() < 3000)
        serial += QCryptographicHash::hash(serial.toLatin1(), QCryptographicHash::Sha256).toHex();
    localRows("INSERT INTO units VALUES ('" + serial +
              "', '2000-01-01T00:00:00.000Z'); "
              "INSERT INTO runs SELECT 'long-serial', '" +
              serial +
              "', serial_from, port, "
              "station, operator, script, script_sha256, runner_version, library_version, "
              "firmware, device_id, '2000-01-01T00:00:00.000Z', ended_at, status, result, "
              "reason, line FROM runs");
    QByteArray err;
    QCOMPARE(run(args("SN-2"), "getId\n", &err), 0);
    QVERIFY2(err.contains("central database refused run long-serial: ") &&
                 err.contains("index row") && err.contains("set aside in"),
             err);
    QVERIFY2(!err.contains("kept in"), err);
    QCOMPARE(serverRows("SELECT serial FROM runs ORDER BY serial"), (QStringList{"SN-1", "SN-2"}));
    QCOMPARE(localRows("SELECT run_id FROM set_aside"), QStringList{"long-serial"});
    // Never sent again.
    QCOMPARE(run(args("SN-3"), "getId\n", &err), 0);
    QVERIFY2(err.isEmpty(), err);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"3"});
}

// The owner makes the schema; a station's role, granted only SELECT and
// INSERT (docs/records.md), forwards into it.
void CentralTest::aStationRoleOnlySelectsAndInserts()
{
    QCOMPARE(run(args("SN-1"), "getId\n"), 0);
    serverRows("GRANT USAGE ON SCHEMA public TO station; "
               "GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO station");
    QByteArray err;
    QCOMPARE(run({"--port", "UNIT1=SN-2", "--db", work_->filePath("station.db"), "--db",
                  server_.uri("station")},
                 "getId\nsetRXLevel 2\n", &err),
             0);
    QVERIFY2(err.isEmpty(), err);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"2"});
    QCOMPARE(serverRows("SELECT count(*) FROM steps"), QStringList{"3"});
}

// The line's server is upgraded before its last stations: an older runner
// keeps its runs until it is upgraded too.
void CentralTest::aNewerServerIsRefused()
{
    QCOMPARE(run(args("SN-1"), "getId\n"), 0);
    serverRows("UPDATE schema_version SET version = 3");
    QByteArray err;
    QCOMPARE(run(args("SN-2"), "getId\n", &err), 0);
    QVERIFY2(err.contains("the server's schema version 3 is newer than this runner's 2") &&
                 err.contains("1 run(s) kept in"),
             err);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"1"});
    QCOMPARE(localRows("SELECT count(*) FROM runs"), QStringList{"2"});
}

void CentralTest::aStopSignalEndsForwardingAtOnce_data()
{
    QTest::addColumn<QString>("point");
    QTest::addRow("connecting") << "connect";
    QTest::addRow("in a transaction") << "transaction";
    QTest::addRow("writing the local file") << "file";
}

// SIGTERM wherever the runner is after its run: it ends at once, the file
// whole, the server with the run whole or not at all.
void CentralTest::aStopSignalEndsForwardingAtOnce()
{
    QFETCH(QString, point);
    QCOMPARE(run(args("SN-1"), "getId\n"), 0);
    QTcpServer silent; // takes the connection, never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QStringList second = args("SN-2");
    if (point == "connect")
        second.last() = QString("postgresql://zentu@127.0.0.1:%1/zentu?connect_timeout=60")
                            .arg(silent.serverPort());
    if (point == "transaction")
        QVERIFY(holdServerLock("runs"));
    if (point == "file")
        QVERIFY(holdLocalLock());
    QProcess *runner = startRunner(second, "getId\n", true);
    if (point == "connect")
        QVERIFY(silent.waitForNewConnection(30000));
    if (point == "transaction") {
        const QString waiting = "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = "
                                "l.relation WHERE c.relname = 'runs' AND NOT l.granted";
        QTRY_COMPARE_WITH_TIMEOUT(serverRows(waiting), QStringList{"1"}, 30000);
    }
    if (point == "file")
        QVERIFY(waitForOutput(*runner, "ok 1 - "));
    QElapsedTimer took;
    took.start();
    QCOMPARE(::kill(pid_t(runner->processId()), SIGTERM), 0);
    QVERIFY(runner->waitForFinished(CallBoundMs));
    qInfo("stopped %s in %lld ms", qPrintable(point), took.elapsed());
    QCOMPARE(runner->exitCode(), 130);
    runners_.clear(); // every lock gone
    QCOMPARE(localRows("PRAGMA integrity_check"), QStringList{"ok"});
    QCOMPARE(localRows("PRAGMA foreign_key_check"), QStringList{});
    QCOMPARE(localRows("SELECT count(*) FROM runs"), QStringList{point == "file" ? "1" : "2"});
    QCOMPARE(localRows("SELECT count(*) FROM steps"), QStringList{point == "file" ? "1" : "2"});
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"1"});
    QCOMPARE(serverRows("SELECT count(*) FROM steps"), QStringList{"1"});
}

// Runs wait while the server is down, go when `forward` finds it up, and
// a run that takes a backlog with it says so.
void CentralTest::theForwardCommandSendsWhatWaits()
{
    const QStringList db{"--db", work_->filePath("station.db"), "--db", server_.uri()};
    QByteArray out, err;
    QCOMPARE(forward(db, &out, &err), 2);
    QVERIFY2(err.contains("station.db: no such file"), err);
    QCOMPARE(forward({"--db", work_->filePath("station.db")}, &out, &err), 2);
    QVERIFY2(err.contains("no server to forward to"), err);

    server_.stop();
    QCOMPARE(run(args("SN-1"), "getId\n"), 0);
    QCOMPARE(run(args("SN-2"), "getId\n", &err), 0);
    QVERIFY2(err.contains("central database: ") && !err.contains("MISCONFIGURED"), err);
    QCOMPARE(forward(db + QStringList{"--check"}, &out, &err), 1);
    QVERIFY2(out.contains("2 run(s) wait in") && out.contains("the oldest started 20"), out);
    QCOMPARE(forward(db, &out, &err), 1);
    QVERIFY2(out.contains("forwarded 0 run(s)"), out);
    // An outage is one calm line.
    QVERIFY2(err.count("\n") == 1 && err.contains("2 run(s) kept in") &&
                 !err.contains("MISCONFIGURED"),
             err);

    QVERIFY(server_.resume().isEmpty());
    // The station file names the places when no --db does.
    QDir().mkpath(work_->filePath("config/zentu-station"));
    QFile conf(work_->filePath("config/zentu-station/station.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(("[station]\ndb = " + work_->filePath("station.db") + ", " + server_.uri() + "\n")
                   .toUtf8());
    conf.close();
    QCOMPARE(forward({}, &out, &err), 0);
    QVERIFY2(out.contains("forwarded 2 run(s)") && err.isEmpty(), out + err);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"2"});
    QCOMPARE(forward({"--check"}, &out, &err), 0);
    QVERIFY2(out.contains("no run waits in"), out);
    QVERIFY(conf.remove());

    server_.stop();
    QCOMPARE(run(args("SN-3"), "getId\n"), 0);
    QCOMPARE(run(args("SN-4"), "getId\n"), 0);
    QVERIFY(server_.resume().isEmpty());
    QCOMPARE(run(args("SN-5"), "getId\n", &err), 0);
    QCOMPARE(err, QByteArray("zentu-run: central database: 2 waiting run(s) forwarded\n"));
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"5"});
}

void CentralTest::aMisconfiguredStationSaysSoOnEveryRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QByteArray>("remedy");
    QTest::addRow("a refused password")
        << "password"
        << "station" << QByteArray("password authentication failed for user \"station\"")
        << QByteArray("check ~/.pgpass (mode 0600)");
    QTest::addRow("a password file others can read")
        << "pgpass"
        << "zentu" << QByteArray("no password supplied")
        << QByteArray("check ~/.pgpass (mode 0600)");
    QTest::addRow("a role without grants") << "grants"
                                           << "station" << QByteArray("permission denied for table")
                                           << QByteArray("grant the station's role SELECT");
    QTest::addRow("a version-1 server only its owner may migrate")
        << "unmigrated"
        << "station"
        << QByteArray("migrating the server from schema version 1 to 2: ERROR: must be owner of "
                      "table runs")
        << QByteArray("run one zentu-run forward as the role that owns the tables");
    QTest::addRow("a newer schema") << "schema"
                                    << "zentu" << QByteArray("newer than this runner's")
                                    << QByteArray("upgrade this station's zentu-run");
}

// What only the station's setting mends is said loudly on every run, with
// what to do; each run's exit status stays its own.
void CentralTest::aMisconfiguredStationSaysSoOnEveryRun()
{
    QFETCH(QString, fault);
    QFETCH(QString, role);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, remedy);
    QCOMPARE(run(args("SN-1"), "getId\n"), 0); // the owner makes the schema
    if (fault == "password")
        serverRows("ALTER ROLE station PASSWORD 'not-the-one-in-the-file'");
    if (fault == "pgpass") {
        passFile_ = work_->filePath("pgpass-shared");
        QVERIFY(QFile::copy(server_.writePassFile(work_->path()), passFile_));
        QVERIFY(QFile::setPermissions(passFile_,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    }
    if (fault == "schema")
        serverRows("UPDATE schema_version SET version = 3");
    if (fault == "unmigrated") {
        // The released runner's server, its station role granted as docs/records.md says.
        serverRows("DROP TABLE attempts, measurements, steps, runs, units, schema_version");
        serverRows("\\i " ZENTU_FIXTURES "/records-v1.sql");
        serverRows("GRANT USAGE ON SCHEMA public TO station; "
                   "GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO station");
    }
    const QStringList db{"--db", work_->filePath("station.db"), "--db", server_.uri(role)};
    for (const auto &[script, status] : {std::pair{"getId\n", 0}, std::pair{"getId == 999\n", 1}}) {
        QByteArray err;
        QCOMPARE(run(QStringList{"--port", "UNIT1=SN-2"} + db, script, &err), status);
        // One line, what is wrong and what to do, without libpq's verbose parts.
        const qsizetype at = err.indexOf("zentu-run: central database MISCONFIGURED: ");
        QVERIFY2(at >= 0, err);
        const QByteArray line = err.mid(at, err.indexOf('\n', at) - at);
        QVERIFY2(line.contains(said) &&
                     line.contains("will not reach the server until this is mended: " + remedy) &&
                     !line.contains("LOCATION") && !line.contains("28P01") &&
                     !line.contains("42501"),
                 err);
    }
    QByteArray out, err;
    QCOMPARE(forward(db, &out, &err), 2);
    QVERIFY2(err.contains("MISCONFIGURED: ") && err.contains(said) && err.contains("2 run(s) kept"),
             err);
    QCOMPARE(forward(db + QStringList{"--check"}, &out, &err), 1);
    QVERIFY2(out.contains("2 run(s) wait in"), out);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"1"});
}

QTEST_GUILESS_MAIN(CentralTest)
#include "tst_central.moc"
