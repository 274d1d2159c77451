// The bench against a recorded line played back: the same clicks show the
// same labels and notices as against the simulator the trace was made on.
#include "SimProcess.h"
#include "WindowTesting.h"
#include "Zentu.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

using namespace std::chrono_literals;

// Each slot runs under QtTest, with initTestCase first; sameLabelsAndNotices drives the same
// session twice and compares what each run showed.
class WindowReplayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameLabelsAndNotices();
};

namespace {

// A technician's session: reads, a setting, a dial to its end, a disconnect.
QStringList session()
{
    Bench bench(50ms);
    bench.connect();
    QStringList seen;
    for (auto [button, shown] : {std::pair{"Button2", "Label4"}, std::pair{"Button13", "Label13"},
                                 std::pair{"Button4", "Label3"}, std::pair{"Button7", "Label10"}})
        seen << bench.pressForLabel(button, shown);
    type(bench.form(), "Edit3", QStringLiteral("6"));
    seen << bench.press("Button8") << label(bench.form(), "Label10")->text();
    type(bench.form(), "Edit5", QStringLiteral("1P"));
    seen << bench.press("Button11");
    // The wait below only ends on a new notice, so notices that arrived before the dial's end are
    // dropped first.
    bench.recorder.shown.clear();
    // After 10000 ms the session records a fixed line instead of a notice and goes on, so the
    // failure shows up as a difference in the comparison.
    if (!QTest::qWaitFor([&] { return !bench.recorder.shown.isEmpty(); }, 10000))
        seen << "no notice of the dial's end";
    seen << bench.recorder.shown << bench.pressForLabel("Button5", "Label5");
    seen << bench.press("Button3") << windowState(bench.form());
    return seen;
}

} // namespace

void WindowReplayTest::initTestCase()
{
    setUpTestApplication();
}

void WindowReplayTest::sameLabelsAndNotices()
{
    QTemporaryDir dir;
    const QString trace = dir.filePath("bench.trace");
    QVERIFY(QDir(dir.path()).mkdir("ports"));
    QFile::setPermissions(dir.filePath("ports"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QStringList recorded;
    {
        // The block ends the simulator's lifetime before the replay is started on the same port
        // name.
        SimProcess sim;
        sim.sharePortDirectory(dir.filePath("ports"));
        QVERIFY(sim.start(QStringLiteral("COM6")));
        // ZENTU_TRACE is set only around the first session, so the replayed session does not write
        // a trace of its own.
        qputenv("ZENTU_TRACE", QFile::encodeName(trace));
        recorded = session();
        qunsetenv("ZENTU_TRACE");
    }
    // A trace that holds the dial's completion for "1P" keeps two equally failed sessions from
    // passing the comparison.
    QVERIFY(recorded.join(' ').contains("Discagem concluida 1P"));

    QProcess replay;
    replay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    replay.start(SimProcess::executable(), {"--port", "COM6", "--replay", trace});
    QVERIFY(replay.waitForStarted(5000));
    QVERIFY(replay.waitForReadyRead(5000));
    // The bench connects only after the replay has announced it is ready on COM6.
    QVERIFY(replay.readLine().startsWith("ready COM6 "));
    QCOMPARE(session(), recorded);
    replay.write("quit\n");
    QVERIFY(replay.waitForFinished(5000));
    // 0: the trace was followed to its end.
    QCOMPARE(replay.exitCode(), 0);
}

QTEST_MAIN(WindowReplayTest)
#include "tst_window_replay.moc"
