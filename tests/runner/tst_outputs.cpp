// zentu-run's outputs as a careless launcher or a tight host gives them: an
// empty name from an unset variable, a file-size limit. Runs against zentu-sim.
#include "RunnerTesting.h"
#include "SimProcess.h"
#include "TestBounds.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class OutputsTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyOutputIsAUsageError_data();
    void emptyOutputIsAUsageError();
    void fileSizeLimitFailsTheRecord();
    void scriptErrorNamesThePathAsWritten();
};

void OutputsTest::init()
{
    QVERIFY(setUpStation());
    startSim("UNIT1");
}

void OutputsTest::cleanup()
{
    tearDownStation();
}

void OutputsTest::emptyOutputIsAUsageError_data()
{
    QTest::addColumn<QStringList>("args"); // a script is added to a run's
    QTest::addColumn<QString>("message");
    QTest::addRow("--db") << QStringList{"--port", "UNIT1", "--db", ""} << "--db needs a value";
    QTest::addRow("--db beside a server")
        << QStringList{"--port", "UNIT1", "--db", "", "--db", "postgresql://localhost/zentu"}
        << "--db needs a value";
    QTest::addRow("--junit") << QStringList{"--port", "UNIT1", "--junit", ""}
                             << "--junit needs a value";
    QTest::addRow("--trace") << QStringList{"--port", "UNIT1", "--trace", ""}
                             << "--trace needs a value";
    QTest::addRow("history --db") << QStringList{"history", "SN-1", "--db", ""}
                                  << "--db needs a value";
    QTest::addRow("failures --db") << QStringList{"failures", "--db", ""} << "--db needs a value";
}

void OutputsTest::emptyOutputIsAUsageError()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    if (args.front() == u"--port")
        args.append(writeScript("getId\n"));
    QProcess runner;
    QProcessEnvironment env = environment();
    // Nothing is written where the defaults would put it.
    env.insert("XDG_DATA_HOME", work_->filePath("data"));
    runner.setProcessEnvironment(env);
    runner.start(ZENTU_RUN_PATH, args);
    QVERIFY(runner.waitForFinished(30000));
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), 2);
    const QByteArray err = runner.readAllStandardError();
    QVERIFY2(err.startsWith("zentu-run: " + message.toUtf8() + '\n'), err);
    QCOMPARE(runner.readAllStandardOutput(), QByteArray()); // nothing ran
    QVERIFY(!QFileInfo::exists(work_->filePath("data")));
}

void OutputsTest::fileSizeLimitFailsTheRecord()
{
    if (QStandardPaths::findExecutable("bash").isEmpty())
        QSKIP("no bash for ulimit");
    // The file is made, with its schema, before the limit; the run's log then
    // grows past it.
    const QString db = work_->filePath("records.db");
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(ZENTU_RUN_PATH, {"--port", "UNIT1", "--db", db, writeScript("getId\n")});
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    const qint64 limitKiB = QFileInfo(db).size() / 1024 + 16;

    QProcess runner;
    runner.setProcessEnvironment(environment());
    const QString script = writeScript(QByteArray("getId == 001\n").repeated(2000));
    runner.start("bash", {"-c", QStringLiteral("ulimit -f %1 && exec \"$0\" \"$@\"").arg(limitKiB),
                          ZENTU_RUN_PATH, "--port", "UNIT1", "--db", db, script});
    QVERIFY(runner.waitForFinished(60000));
    const QByteArray out = runner.readAllStandardOutput();
    const QByteArray err = runner.readAllStandardError();
    QVERIFY2(runner.exitStatus() == QProcess::NormalExit, "killed by a signal");
    QCOMPARE(runner.exitCode(), 1);
    QVERIFY2(err.startsWith("zentu-run: " + QFile::encodeName(db) + ": "), err);
    QVERIFY(out.endsWith("1..2000\n")); // every step ran and was reported
}

// A path is text of the user's: a '%1' in it is no place for the line number.
void OutputsTest::scriptErrorNamesThePathAsWritten()
{
    const QString path = work_->filePath("line%1.zs");
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly) && script.write("bogus\n") == 6);
    script.close();
    QProcess runner;
    runner.setProcessEnvironment(environment());
    runner.start(ZENTU_RUN_PATH, {"--port", "UNIT1", path});
    QVERIFY(runner.waitForFinished(30000));
    QCOMPARE(runner.exitCode(), 2);
    const QByteArray err = runner.readAllStandardError();
    QVERIFY2(err.startsWith(QFile::encodeName(path) + ":1: "), err);
}

QTEST_GUILESS_MAIN(OutputsTest)
#include "tst_outputs.moc"
