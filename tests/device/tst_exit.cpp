// Hosts that finalize the library while their process exits, with events
// queued: each row runs zentu-exit-host against zentu-sim. Under the address
// sanitizer build any use of freed library state fails the row.
#include "SimProcess.h"

#include <QProcess>
#include <QTest>

class ExitTest : public QObject
{
    Q_OBJECT

private slots:
    void finalizeWhileExiting_data();
    void finalizeWhileExiting();
};

void ExitTest::finalizeWhileExiting_data()
{
    QTest::addColumn<QString>("from");

    QTest::addRow("an atexit handler registered before the first call") << "atexit";
    QTest::addRow("a global object's destructor") << "global";
    QTest::addRow("both, with calls after each finalize") << "both";
}

void ExitTest::finalizeWhileExiting()
{
    QFETCH(QString, from);
    SimProcess sim;
    QVERIFY(sim.start());
    QVERIFY(sim.command(QStringLiteral("chatter on")));

    QProcess host;
    host.start(QStringLiteral(ZENTU_EXIT_HOST), {from, sim.port()});
    QVERIFY(host.waitForFinished(10000));
    const QByteArray errors = host.readAllStandardError();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"),
             errors.constData());
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    QCOMPARE(host.readAllStandardOutput(), QByteArray("event chatter 1\n"));
}

QTEST_GUILESS_MAIN(ExitTest)
#include "tst_exit.moc"
