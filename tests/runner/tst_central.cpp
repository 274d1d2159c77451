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
#include <QMap>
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
    void aRunSetAsideIsSentAgainOnceMended();
    void aDroppedRunStaysInTheFileOnly();
    void aStationRoleOnlySelectsAndInserts();
    void theOwnerSetsUpTheServerForStationsAndReaders();
    void aNewerServerIsRefused();
    void aStopSignalEndsForwardingAtOnce_data();
    void aStopSignalEndsForwardingAtOnce();
    void theForwardCommandSendsWhatWaits();
    void aMisconfiguredStationSaysSoOnEveryRun_data();
    void aMisconfiguredStationSaysSoOnEveryRun();
    void theServerGivesTheYieldTheFileGives();
    void theServerFiltersAsTheFileDoes_data();
    void theServerFiltersAsTheFileDoes();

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
    // What psql said on standard error running sql as role; empty when it did it.
    QByteArray refusalTo(const QString &role, const QString &sql);
    QStringList localRows(const QString &sql);
    // The runs the filters are tried on, in a file and a database of their
    // own, made once for every row: empty, or why not.
    QString makeFilteredRuns();

    // The filtered runs' file, their database's URI, and the values a row's
    // @NAME stands for.
    std::unique_ptr<QTemporaryDir> filtered_;
    QString filteredUri_;
    QMap<QString, QString> marks_;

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
    // Each test starts from an empty server: the triggers' functions outlive their tables,
    // and their owner would be another test's.
    serverRows("DROP TABLE IF EXISTS attempts, measurements, steps, runs, units, unit_tests, "
               "schema_version");
    serverRows("DROP FUNCTION IF EXISTS unit_tests_kept(), unit_tests_changed()");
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
    return server_.rows(sql, work_->path());
}

QByteArray CentralTest::refusalTo(const QString &role, const QString &sql)
{
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSFILE", passFile_);
    psql.setProcessEnvironment(env);
    psql.start("psql", {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", server_.uri(role), "-c", sql});
    if (!psql.waitForFinished(30000))
        return "psql did not finish";
    return psql.exitCode() == 0 ? QByteArray() : psql.readAllStandardError();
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
    QCOMPARE(serverRows("SELECT version FROM schema_version"), QStringList{"3"});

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
    // Never sent again unless asked, and said until then.
    QCOMPARE(run(args("SN-3"), "getId\n", &err), 0);
    QVERIFY2(err.count('\n') == 1 && err.contains("REFUSED 1 run(s), set aside in") &&
                 err.contains("zentu-run forward --retry"),
             err);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"3"});
}

// A check of the server's own refuses a run; it is set aside, and said on
// every run, until the server is mended and it is sent again: refused
// again, it is set aside again with the new reason; taken, it is on the
// server once.
void CentralTest::aRunSetAsideIsSentAgainOnceMended()
{
    const QStringList db{"--db", work_->filePath("station.db"), "--db", server_.uri()};
    QCOMPARE(run(args("SN-1"), "getId\n"), 0); // the owner makes the schema
    serverRows("ALTER TABLE runs ADD CONSTRAINT no_sn9 CHECK (serial <> 'SN-9')");
    QByteArray out, err;
    QCOMPARE(run(args("SN-9"), "getId\n", &err), 0);
    QVERIFY2(err.contains("central database refused run ") && err.contains("no_sn9"), err);
    const QStringList aside = localRows("SELECT run_id FROM set_aside");
    QCOMPARE(aside.size(), 1);
    const QString id = aside[0];
    QCOMPARE(run(args("SN-2"), "getId\n", &err), 0);
    QVERIFY2(err.count('\n') == 1 && err.contains("REFUSED 1 run(s), set aside in"), err);

    QCOMPARE(forward(db + QStringList{"--retry", "no-such-run"}, &out, &err), 2);
    QVERIFY2(err.contains("run no-such-run is not set aside in"), err);
    QCOMPARE(localRows("SELECT count(*) FROM set_aside"), QStringList{"1"});

    // Mended wrongly: refused again, for the new reason.
    serverRows("ALTER TABLE runs DROP CONSTRAINT no_sn9; "
               "ALTER TABLE runs ADD CONSTRAINT no_sn9_either CHECK (serial NOT LIKE 'SN-9%')");
    QCOMPARE(forward(db + QStringList{"--retry"}, &out, &err), 2);
    QVERIFY2(out.contains("run " + id.toUtf8() + " put back") && out.contains("forwarded 0 run(s)"),
             out);
    QVERIFY2(err.contains("refused run " + id.toUtf8() + ": ") && err.contains("no_sn9_either"),
             err);
    QCOMPARE(localRows("SELECT run_id, reason LIKE '%no_sn9_either%' FROM set_aside"),
             QStringList{id + "|1"});

    serverRows("ALTER TABLE runs DROP CONSTRAINT no_sn9_either");
    QCOMPARE(forward(db + QStringList{"--retry", id}, &out, &err), 0);
    QVERIFY2(out.contains("forwarded 1 run(s)") && err.isEmpty(), out + err);
    QCOMPARE(localRows("SELECT count(*) FROM set_aside"), QStringList{"0"});
    QCOMPARE(serverRows("SELECT count(*) FROM steps WHERE run_id = '" + id + "'"),
             QStringList{"1"});
    // Sent once: no later run or retry sends it again, and nothing more is said.
    QCOMPARE(run(args("SN-3"), "getId\n", &err), 0);
    QVERIFY2(err.isEmpty(), err);
    QCOMPARE(forward(db + QStringList{"--retry"}, &out, &err), 0);
    QCOMPARE(serverRows("SELECT serial FROM runs ORDER BY serial"),
             (QStringList{"SN-1", "SN-2", "SN-3", "SN-9"}));
}

// A run the server will never take is dropped on purpose: kept in the file,
// listed by --check, no longer said after each run nor sent by a --retry of
// all; named, it is sent again.
void CentralTest::aDroppedRunStaysInTheFileOnly()
{
    const QStringList db{"--db", work_->filePath("station.db"), "--db", server_.uri()};
    QCOMPARE(run(args("SN-1"), "getId\n"), 0);
    serverRows("ALTER TABLE runs ADD CONSTRAINT no_sn9 CHECK (serial <> 'SN-9')");
    QCOMPARE(run(args("SN-9"), "getId\n"), 0);
    const QString id = localRows("SELECT run_id FROM set_aside").value(0);
    QByteArray out, err;
    QCOMPARE(forward(db + QStringList{"--drop"}, &out, &err), 2);
    QVERIFY2(err.contains("--drop needs the RUN_ID"), err);
    QCOMPARE(forward({"--db", work_->filePath("station.db"), "--drop", id}, &out, &err), 0);
    QVERIFY2(out.contains("dropped run " + id.toUtf8()), out);
    QCOMPARE(run(args("SN-2"), "getId\n", &err), 0);
    QVERIFY2(err.isEmpty(), err);
    QCOMPARE(forward(db + QStringList{"--check"}, &out, &err), 0);
    QVERIFY2(out.contains("dropped ") && out.contains("run " + id.toUtf8() + ", set aside ") &&
                 out.contains("no_sn9") && !out.contains("\nset aside "),
             out);
    QCOMPARE(localRows("SELECT count(*) FROM runs WHERE run_id = '" + id + "'"), QStringList{"1"});

    serverRows("ALTER TABLE runs DROP CONSTRAINT no_sn9");
    QCOMPARE(forward(db + QStringList{"--retry"}, &out, &err), 0);
    QCOMPARE(serverRows("SELECT count(*) FROM runs WHERE serial = 'SN-9'"), QStringList{"0"});
    QCOMPARE(forward(db + QStringList{"--retry", id}, &out, &err), 0);
    QVERIFY2(out.contains("forwarded 1 run(s)"), out);
    QCOMPARE(serverRows("SELECT count(*) FROM runs WHERE serial = 'SN-9'"), QStringList{"1"});
    QCOMPARE(localRows("SELECT (SELECT count(*) FROM set_aside) + (SELECT count(*) FROM dropped)"),
             QStringList{"0"});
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

// A server set up as docs/records.md says: an owner that may only create
// tables runs the owner's command; the grants it prints are all a station's
// role and a reader's get. The station forwards at its first run, the reader
// reads; neither writes what it must not.
void CentralTest::theOwnerSetsUpTheServerForStationsAndReaders()
{
    passFile_ = work_->filePath("pgpass-line");
    QFile pass(passFile_);
    QVERIFY(pass.open(QIODevice::WriteOnly));
    for (const char *role : {"zentu", "line_owner", "line_station", "quality"}) {
        pass.write("*:*:*:" + QByteArray(role) + ':' + server_.password + '\n');
        serverRows(QStringLiteral("DO $$BEGIN CREATE ROLE %1 LOGIN PASSWORD '%2'; EXCEPTION WHEN "
                                  "duplicate_object THEN NULL; END$$")
                       .arg(role, server_.password));
    }
    pass.close();
    QVERIFY(pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    serverRows("GRANT CREATE ON SCHEMA public TO line_owner");
    const QString station = work_->filePath("station.db");

    // Before the owner: the station says there are no tables, and who runs what.
    QByteArray err;
    QCOMPARE(run({"--port", "UNIT1=SN-1", "--db", station, "--db", server_.uri("line_station")},
                 "getId\n", &err),
             0);
    QVERIFY2(err.contains("the server has no records tables yet, and this role may not make "
                          "them") &&
                 err.contains("the tables' owner runs zentu-run server setup --db "
                              "postgresql://OWNER@localhost/postgres once"),
             err);

    QProcess *setup = startRunner({"server", "setup", "--db", server_.uri("line_owner"),
                                   "--station-role", "line_station", "--reader-role", "quality"},
                                  QByteArray(), true);
    const int setupStatus = finishRunner(*setup);
    QVERIFY2(setupStatus == 0, setup->readAllStandardError().constData());
    const QString printed = QString::fromUtf8(setup->readAllStandardOutput());
    QVERIFY2(printed.startsWith("made the records' tables in postgres (schema public, owner "
                                "line_owner) at schema version"),
             qPrintable(printed));
    QStringList grants;
    for (const QString &line : printed.split(u'\n'))
        if (line.startsWith("GRANT") || line.startsWith("ALTER") || line.startsWith("    "))
            grants.append(line);
    QVERIFY(!grants.isEmpty());
    serverRows(grants.join(u'\n'));
    // Again: nothing to do, the same grants.
    setup = startRunner({"server", "setup", "--db", server_.uri("line_owner")}, QByteArray(), true);
    QCOMPARE(finishRunner(*setup), 0);
    QByteArray again = setup->readAllStandardOutput();
    QVERIFY2(again.contains("are at schema version") && !again.contains("indexes it lacked"),
             again.constData());
    // A server of this version made before an index came is given it, once.
    serverRows("DROP INDEX runs_by_status");
    setup = startRunner({"server", "setup", "--db", server_.uri("line_owner")}, QByteArray(), true);
    QCOMPARE(finishRunner(*setup), 0);
    again = setup->readAllStandardOutput();
    QVERIFY2(again.contains("made the indexes it lacked: runs_by_status\n"), again.constData());
    QCOMPARE(serverRows("SELECT indexdef FROM pg_indexes WHERE indexname = 'runs_by_status'"),
             QStringList{"CREATE INDEX runs_by_status ON public.runs USING btree (status, station, "
                         "script, started_at)"});

    QCOMPARE(run({"--port", "UNIT1=SN-2", "--db", station, "--db", server_.uri("line_station")},
                 "getId\n", &err),
             0);
    QVERIFY2(err.contains("central database: 1 waiting run(s) forwarded"), err);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"2"});

    QProcess *yield = startRunner({"yield", "--include-simulated", "--db", server_.uri("quality")},
                                  QByteArray(), true);
    QCOMPARE(finishRunner(*yield), 0);
    QVERIFY(yield->readAllStandardOutput().contains("units"));
    const QString page = work_->filePath("report.html");
    QProcess *report =
        startRunner({"report", "--html", page, "--db", server_.uri("quality")}, QByteArray(), true);
    QCOMPARE(finishRunner(*report), 0);
    QVERIFY(QFileInfo(page).size() > 0);

    for (const auto &[role, sql] :
         {std::pair{"line_station", "UPDATE runs SET result = 'pass'"},
          std::pair{"line_station", "DELETE FROM steps"},
          std::pair{"line_station", "UPDATE schema_version SET version = 1"},
          std::pair{"line_station", "CREATE TABLE mine (x int)"},
          std::pair{"quality", "INSERT INTO units (serial) VALUES ('SN-X')"},
          std::pair{"quality", "DELETE FROM runs"},
          std::pair{"quality", "CREATE TABLE mine (x int)"}}) {
        const QByteArray said = refusalTo(role, sql);
        QVERIFY2(said.contains("permission denied"), qPrintable(role + QStringLiteral(": ") + sql));
    }
    QCOMPARE(serverRows("SELECT count(*) FROM steps"), QStringList{"2"});
}

// The line's server is upgraded before its last stations: an older runner
// keeps its runs until it is upgraded too.
void CentralTest::aNewerServerIsRefused()
{
    QCOMPARE(run(args("SN-1"), "getId\n"), 0);
    serverRows("UPDATE schema_version SET version = 4");
    QByteArray err;
    QCOMPARE(run(args("SN-2"), "getId\n", &err), 0);
    QVERIFY2(err.contains("the server's schema version 4 is newer than this runner's 3") &&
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
    // The line's notices connect first, at the unit's start; the forwarding
    // after the unit's end. Both are kept open, unanswered.
    for (int i = 0; point == "connect" && i < 2; ++i) {
        QVERIFY(silent.hasPendingConnections() || silent.waitForNewConnection(30000));
        silent.nextPendingConnection();
    }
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
        << QByteArray("migrating the server from schema version 1 to 3: ERROR: must be owner of "
                      "table runs")
        << QByteArray("the tables' owner runs zentu-run server setup --db");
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
        serverRows("UPDATE schema_version SET version = 4");
    if (fault == "unmigrated") {
        // The released runner's server, its station role granted as docs/records.md says.
        serverRows("DROP TABLE attempts, measurements, steps, runs, units, unit_tests, "
                   "schema_version");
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

// Real runs, retests, an interrupted and an aborted one, on two stations:
// the yield read from the server is the file's, in every form.
void CentralTest::theServerGivesTheYieldTheFileGives()
{
    // One script file: the yield counts a script by its name.
    const QString script = work_->filePath("check.zs");
    const auto runOn = [&](const char *serial, const char *station, const QByteArray &text,
                           const QStringList &more = {}) {
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return -2;
        file.close();
        QProcess *runner = startRunner(args(serial) + QStringList{"--station", station} + more +
                                           QStringList{script},
                                       QByteArray(), true);
        if (text.contains("sleep")) {
            if (!waitForOutput(*runner, "ok 1 - "))
                return -3;
            ::kill(pid_t(runner->processId()), SIGINT);
        }
        return finishRunner(*runner);
    };
    QCOMPARE(runOn("SN-1", "line-1", "getId == 002\n"), 1);
    QCOMPARE(runOn("SN-1", "line-1", "getId == 001\n"), 0);
    QCOMPARE(runOn("SN-2", "line-1", "getId == 001\nsleep 30000\n"), 130);
    QCOMPARE(runOn("SN-2", "line-1", "getId == 001\n"), 0);
    QCOMPARE(runOn("SN-3", "line-1", "getId == 002\ngetId == 001\n", {"--stop-on-failure"}), 1);
    QCOMPARE(runOn("SN-1", "line-2", "getId == 001\n"), 0);
    QCOMPARE(serverRows("SELECT count(*) FROM runs"), QStringList{"6"});

    const auto yield = [&](const QString &db, const QStringList &how) {
        QProcess query;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PGPASSFILE", server_.writePassFile(work_->path()));
        query.setProcessEnvironment(env);
        // The runs are on a simulator.
        query.start(ZENTU_RUN_PATH, QStringList{"yield", "--include-simulated", "--db", db} + how);
        if (!query.waitForFinished(30000) || query.exitCode() != 0)
            return QByteArray("failed: ") + query.readAllStandardError();
        return query.readAllStandardOutput();
    };
    // Whole, as the runs may straddle midnight.
    const QByteArray csv = yield(server_.uri(), {"--csv"});
    QCOMPARE(QString::fromUtf8(csv).split(u'\n', Qt::SkipEmptyParts).mid(1),
             (QStringList{"line-1,check.zs,3,1,0.3333333333333333,2,0.6666666666666666,5,"
                          "1.3333333333333333,2,2,0,1,1,0,",
                          "line-2,check.zs,1,1,1,1,1,1,1,1,0,0,0,0,0,"}));
    for (const QStringList &how : {QStringList{"--csv", "--by", "day"}, QStringList{"--json"},
                                   QStringList{"--by", "week"}, QStringList{"--station", "line-2"}})
        QCOMPARE(yield(server_.uri(), how), yield(work_->filePath("station.db"), how));
}

QString CentralTest::makeFilteredRuns()
{
    filtered_ = std::make_unique<QTemporaryDir>();
    const QString file = filtered_->filePath("line.db");
    serverRows("DROP DATABASE IF EXISTS filtered");
    serverRows("CREATE DATABASE filtered");
    filteredUri_ = server_.uri();
    filteredUri_.replace("@/postgres?", "@/filtered?");
    const QByteArray passing = "getId == 001\n", failing = "getId == 999\n";
    for (const auto &[name, text] : {std::pair{"a.zs", passing}, std::pair{"b.zs", failing}}) {
        QFile script(filtered_->filePath(name));
        if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size())
            return "cannot write " + script.fileName();
    }
    marks_["sha-a"] =
        QCryptographicHash::hash(passing, QCryptographicHash::Sha256).toHex().left(10);
    // Oldest first: pass, fail, incomplete, another unit's fail, error.
    const QList<QStringList> runs{{"SN-1", "line-1", "a.zs"},
                                  {"SN-1", "line-1", "b.zs"},
                                  {"SN-1", "line-2", "a.zs"},
                                  {"SN-2", "line-2", "b.zs"},
                                  {"SN-1", "line-2", "a.zs"}};
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QStringList &r = runs[i];
        if (i == 4 && !sims_[0]->command("mute on"))
            return "the simulator was not muted";
        QProcess *runner = startRunner(
            {"--port", "UNIT1=" + r[0], "--station", r[1], "--db", file, filtered_->filePath(r[2])},
            QByteArray());
        if (finishRunner(*runner) < 0)
            return "a run did not end";
    }
    if (!sims_[0]->command("mute off"))
        return "the simulator was not unmuted";
    // The third cut short, as by a stop signal after its steps passed.
    QProcess edit;
    edit.start("sqlite3", {file, "UPDATE runs SET status = 'interrupted' WHERE started_at = "
                                 "(SELECT started_at FROM runs ORDER BY started_at LIMIT 1 "
                                 "OFFSET 2); SELECT started_at FROM runs ORDER BY started_at"});
    edit.waitForFinished(10000);
    const QStringList started =
        QString::fromUtf8(edit.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (started.size() != 5)
        return "the runs were not all recorded";
    marks_["third"] = started[2];
    QByteArray out;
    if (forward({"--db", file, "--db", filteredUri_}, &out) != 0 ||
        !out.contains("forwarded 5 run(s)"))
        return "the runs were not forwarded: " + QString::fromUtf8(out);
    return {};
}

void CentralTest::theServerFiltersAsTheFileDoes_data()
{
    QTest::addColumn<QStringList>("query");
    QTest::addColumn<int>("count"); // of the file's rows, so that the filter is seen to act
    const auto add = [](const char *name, const QStringList &query, int count) {
        QTest::addRow("%s", name) << query << count;
    };
    add("history, every run", {"history", "SN-1"}, 4);
    add("history by station", {"history", "SN-1", "--station", "line-2"}, 2);
    add("history by script name", {"history", "SN-1", "--script", "b.zs"}, 1);
    add("history by SHA-256 prefix", {"history", "SN-1", "--script", "@sha-a"}, 3);
    add("history since a run's start", {"history", "SN-1", "--since", "@third"}, 2);
    add("history until a run's start", {"history", "SN-1", "--until", "@third"}, 3);
    add("history of passes", {"history", "SN-1", "--result", "pass"}, 1);
    add("history of incomplete runs", {"history", "SN-1", "--result", "incomplete"}, 1);
    add("history of errors", {"history", "SN-1", "--result", "error"}, 1);
    // The runs are the simulator's: failures count them only when asked.
    const auto failures = [](QStringList filter) {
        return QStringList{"failures", "--include-simulated"} + filter;
    };
    add("failures, every run", failures({}), 2);
    add("failures by station", failures({"--station", "line-1"}), 1);
    add("failures by SHA-256 prefix", failures({"--script", "@sha-a"}), 1);
    add("failures until a run's start", failures({"--until", "@third"}), 1);
    add("failures of failed runs", failures({"--result", "fail"}), 1);
    add("failures of passes", failures({"--result", "pass"}), 0);
    add("failures of devices", {"failures"}, 0);
    add("runs, every run", {"runs"}, 5);
    add("runs by station", {"runs", "--station", "line-2"}, 3);
    add("runs by script name", {"runs", "--script", "a.zs"}, 3);
    add("runs since and until one start", {"runs", "--since", "@third", "--until", "@third"}, 1);
    add("runs of failed runs", {"runs", "--result", "fail"}, 2);
    add("runs of incomplete runs", {"runs", "--result", "incomplete"}, 1);
    add("runs with a limit", {"runs", "--station", "line-2", "--limit", "2"}, 2);
    add("yield, every run", {"yield", "--include-simulated"}, 4);
    add("yield by station", {"yield", "--include-simulated", "--station", "line-2"}, 2);
    add("yield by SHA-256 prefix", {"yield", "--include-simulated", "--script", "@sha-a"}, 2);
    add("yield since a run's start", {"yield", "--include-simulated", "--since", "@third"}, 2);
}

// The same query of the same runs reads the same rows from the server as
// from the file, for each filter.
void CentralTest::theServerFiltersAsTheFileDoes()
{
    QFETCH(QStringList, query);
    QFETCH(int, count);
    if (!filtered_)
        QCOMPARE(makeFilteredRuns(), QString());
    for (QString &part : query)
        if (part.startsWith('@'))
            part = marks_.value(part.mid(1));
    QJsonDocument read[2];
    const QString places[] = {filtered_->filePath("line.db"), filteredUri_};
    for (int i = 0; i < 2; ++i) {
        QProcess *runner =
            startRunner(query + QStringList{"--json", "--db", places[i]}, QByteArray(), true);
        QCOMPARE(finishRunner(*runner), 0);
        QJsonParseError error;
        read[i] = QJsonDocument::fromJson(runner->readAllStandardOutput(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    }
    QCOMPARE(read[0].array().size(), count);
    QCOMPARE(read[1], read[0]);
}

QTEST_GUILESS_MAIN(CentralTest)
#include "tst_central.moc"
