// zentu-run forwarding its runs to a real PostgreSQL server: one this test
// starts itself (initdb and postgres, on a Unix socket in a temporary
// directory, password authentication), so it can stop and start it again.
#include "RunnerTesting.h"
#include "SimProcess.h"
#include "TestBounds.h"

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

#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

// Debian puts the server's programs beside pg_config's bindir, off PATH.
QString serverBin()
{
    QProcess config;
    config.start("pg_config", {"--bindir"});
    QString dir = config.waitForFinished(5000)
                      ? QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed()
                      : QString();
    if (!QFile::exists(dir + "/initdb"))
        for (const QString &version :
             QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            dir = "/usr/lib/postgresql/" + version + "/bin";
    return QFile::exists(dir + "/initdb") && QFile::exists(dir + "/postgres") ? dir : QString();
}

} // namespace

// A throw-away server. The server refuses to run as root: as root it runs
// as the postgres user.
class PgServer
{
public:
    ~PgServer() { stop(); }

    // Empty when it runs; else why not.
    QString start()
    {
        bin_ = serverBin();
        if (bin_.isEmpty())
            return "no PostgreSQL server programs (Debian: postgresql)";
        // A Unix socket's path is short: /tmp, not the build tree.
        dir_ = std::make_unique<QTemporaryDir>("/tmp/zentu-pg-XXXXXX");
        if (::geteuid() == 0) {
            const passwd *pg = ::getpwnam("postgres");
            if (!pg)
                return "running as root with no postgres user";
            uid_ = pg->pw_uid;
            gid_ = pg->pw_gid;
            if (::chown(QFile::encodeName(dir_->path()).constData(), uid_, gid_) != 0)
                return "cannot hand the directory to postgres";
        }
        QFile pw(dir_->filePath("pw"));
        if (!pw.open(QIODevice::WriteOnly) || pw.write(password + "\n") < 0)
            return "cannot write the password file";
        pw.close();
        if (uid_ != 0 && ::chown(QFile::encodeName(pw.fileName()).constData(), uid_, gid_) != 0)
            return "cannot hand the password file to postgres";
        const QString why =
            runAsServer(bin_ + "/initdb", {"-D", data(), "-U", user, "--pwfile", pw.fileName(),
                                           "--auth=scram-sha-256", "-E", "UTF8", "--no-sync"});
        if (!why.isEmpty())
            return "initdb: " + why;
        return resume();
    }

    // Starts the server on its data again; empty when it runs.
    QString resume()
    {
        server_ = std::make_unique<QProcess>();
        server_->setProcessChannelMode(QProcess::MergedChannels);
        asServer(*server_);
        server_->start(bin_ + "/postgres", {"-D", data(), "-k", dir_->path(), "-c",
                                            "listen_addresses=", "-c", "fsync=off", "-p", "5432"});
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (QFile::exists(dir_->filePath(".s.PGSQL.5432")) &&
                runAsServer(bin_ + "/pg_isready", {"-h", dir_->path(), "-p", "5432"}).isEmpty())
                return {};
            if (server_->state() == QProcess::NotRunning)
                return "postgres: " + QString::fromLocal8Bit(server_->readAll());
            server_->waitForReadyRead(100);
        }
        return "postgres did not start";
    }

    void stop()
    {
        if (!server_ || server_->state() == QProcess::NotRunning)
            return;
        server_->terminate(); // a smart shutdown: no client is left by then
        if (!server_->waitForFinished(30000)) {
            server_->kill();
            server_->waitForFinished();
        }
    }

    QString uri() const
    {
        return "postgresql://" + user + "@/postgres?host=" + dir_->path() + "&port=5432";
    }
    // A libpq password file, as a station keeps one (mode 0600).
    QString writePassFile(const QString &dir) const
    {
        const QString path = dir + "/pgpass";
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("*:*:*:" + user.toUtf8() + ':' + password + '\n');
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    const QString user = "zentu";
    const QByteArray password = "s3cret-line";

private:
    QString data() const { return dir_->filePath("data"); }
    void asServer(QProcess &process) const
    {
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        if (uid != 0)
            process.setChildProcessModifier([uid, gid] {
                if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(127);
            });
    }
    QString runAsServer(const QString &program, const QStringList &args) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        asServer(p);
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QString::fromLocal8Bit(p.readAll()).trimmed() + " (" + program + ")";
        return {};
    }

    QString bin_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

class CentralTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverHoldsTheSameRows();
    void storesAndForwardsWhenTheServerIsDown();
    void aServerThatNeverAnswersHoldsNothingUp();
    void severalRunnersAtOnce();
    void passwordInTheUriIsRefused();

private:
    QProcess *startRunner(const QStringList &args, const QByteArray &script);
    int run(const QStringList &args, const QByteArray &script, QByteArray *err = nullptr);
    QStringList serverRows(const QString &sql);
    QStringList localRows(const QString &sql);

    PgServer server_;
    QString skip_;
    std::vector<std::unique_ptr<QProcess>> runners_;
};

void CentralTest::initTestCase()
{
    if (QStandardPaths::findExecutable("psql").isEmpty() ||
        QStandardPaths::findExecutable("sqlite3").isEmpty())
        QSKIP("no psql or sqlite3 client to read the records back (Debian: postgresql-client, "
              "sqlite3)");
    if (const QString why = server_.start(); !why.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server could be started: " + why));
}

void CentralTest::init()
{
    QVERIFY(setUpStation());
    startSim("UNIT1");
    // Each test starts from an empty server.
    serverRows("DROP TABLE IF EXISTS attempts, measurements, steps, runs, units, schema_version");
}

void CentralTest::cleanup()
{
    runners_.clear();
    tearDownStation();
}

QProcess *CentralTest::startRunner(const QStringList &args, const QByteArray &script)
{
    const QString path = writeScript(script);
    auto runner = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    env.insert("PGPASSFILE", server_.writePassFile(work_->path()));
    env.insert("HOME", work_->path());
    env.remove("XDG_DATA_HOME");
    runner->setProcessEnvironment(env);
    runner->setStandardOutputFile(QProcess::nullDevice());
    runner->start(ZENTU_RUN_PATH, args + QStringList{path});
    runners_.push_back(std::move(runner));
    return runners_.back().get();
}

int CentralTest::run(const QStringList &args, const QByteArray &script, QByteArray *err)
{
    QProcess *runner = startRunner(args, script);
    if (!runner->waitForFinished(60000))
        return -1;
    if (err)
        *err = runner->readAllStandardError();
    return runner->exitCode();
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
    QCOMPARE(serverRows("SELECT version FROM schema_version"), QStringList{"1"});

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
    QVERIFY2(err.isEmpty(), err);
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

void CentralTest::passwordInTheUriIsRefused()
{
    QByteArray err;
    QCOMPARE(
        run({"--port", "UNIT1", "--db", "postgresql://zentu:hunter2@/postgres"}, "getId\n", &err),
        2);
    QVERIFY2(err.contains("~/.pgpass") && !err.contains("hunter2"), err);
}

QTEST_GUILESS_MAIN(CentralTest)
#include "tst_central.moc"
