// The bench through its window while the device misbehaves: a simulator
// killed under a live connection, and a device that stops answering.
#include "SimProcess.h"
#include "TestBounds.h"
#include "WindowTesting.h"
#include "Zentu.h"

#include <QApplication>

#include <memory>

namespace {

// Shorthand for a label's current text on the form.
QString text(const TForm1 &form, const char *labelName)
{
    return label(form, labelName)->text();
}

} // namespace

// Each test fails the device under a connection the window has opened; cleanup closes any line
// still left open so the next test starts disconnected.
class WindowFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpTestApplication(); }

    void cleanup()
    {
        if (isConnected())
            closeCom();
    }

    void killedSimulatorThenRecovery()
    {
        auto sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start(QStringLiteral("COM6")));
        Bench bench;
        QCOMPARE(bench.press("Button3"), QStringList());
        QCOMPARE(windowState(bench.form()), QStringLiteral("open"));
        // A marker in Label3 shows whether the firmware read on a dead line overwrites the label.
        label(bench.form(), "Label3")->setText(QStringLiteral("antes"));

        // Killed while the window still holds the line open.
        sim->stop(/*kill=*/true);

        // Each click fails the way its command says, and promptly.
        qint64 slowest = 0;
        // Times each click and keeps the longest, so the whole dead-line run is checked against
        // CallBoundMs once, after every click.
        auto timed = [&](const char *name) {
            qint64 took = 0;
            const QStringList shown = bench.press(name, &took);
            slowest = std::max(slowest, took);
            return shown;
        };
        QCOMPARE(timed("Button2"), QStringList());
        QCOMPARE(text(bench.form(), "Label4"), QStringLiteral("Desconectado"));
        QCOMPARE(timed("Button13"), QStringList());
        QCOMPARE(text(bench.form(), "Label13"), QStringLiteral("Problemas na Comunicacao"));
        QCOMPARE(timed("Button4"), QStringList());
        // The firmware read leaves the marker untouched.
        QCOMPARE(text(bench.form(), "Label3"), QStringLiteral("antes"));
        QCOMPARE(timed("Button7"), QStringList());
        QCOMPARE(text(bench.form(), "Label10"), QString());
        // Dialing is the one click that raises a notice on the dead line.
        QCOMPARE(timed("Button11"), QStringList{"notice: Não conectado ao zentu"});
        type(bench.form(), "Edit1", QStringLiteral("AT"));
        QCOMPARE(timed("Button6"), QStringList());
        QCOMPARE(text(bench.form(), "Label9"), QString());
        qInfo("slowest click on a dead line: %lld ms", slowest);
        QVERIFY(slowest < CallBoundMs);

        // The window still says open; its button now takes the connect branch.
        QCOMPARE(windowState(bench.form()), QStringLiteral("open"));
        // The port is gone, so connecting shows "Ausente" and the window keeps saying open.
        QCOMPARE(bench.press("Button3"), QStringList{"notice: Ausente"});
        QCOMPARE(windowState(bench.form()), QStringLiteral("open"));

        // A new simulator on the same port lets the same window connect again without being
        // rebuilt.
        sim = std::make_unique<SimProcess>();
        QVERIFY(sim->start(QStringLiteral("COM6")));
        QCOMPARE(bench.press("Button3"), QStringList());
        QCOMPARE(windowState(bench.form()), QStringLiteral("open"));
        QCOMPARE(bench.press("Button13"), QStringList());
        QCOMPARE(text(bench.form(), "Label13"), QStringLiteral("Comunicação ok"));
    }

    // Every action button is pressed against a muted simulator, with the fields filled first so
    // each set and dial has a value to send; each click is held to CallBoundMs on its own.
    void mutedDeviceNeverFreezesTheWindow()
    {
        SimProcess sim;
        QVERIFY(sim.start(QStringLiteral("COM6")));
        Bench bench;
        QCOMPARE(bench.press("Button3"), QStringList());
        QVERIFY(sim.command(QStringLiteral("mute on")));
        type(bench.form(), "Edit3", QStringLiteral("5"));
        type(bench.form(), "Edit4", QStringLiteral("5"));
        type(bench.form(), "Edit6", QStringLiteral("123"));
        type(bench.form(), "Edit5", QStringLiteral("123P4"));
        type(bench.form(), "Edit1", QStringLiteral("AT"));

        qint64 slowest = 0;
        for (const char *name :
             {"Button2", "Button13", "Button4", "Button5", "Button7", "Button8", "Button9",
              "Button10", "Button12", "Button14", "Button11", "Button6"}) {
            qint64 took = 0;
            bench.press(name, &took);
            slowest = std::max(slowest, took);
            QVERIFY2(took < CallBoundMs, name);
        }
        qInfo("slowest click on a muted device: %lld ms", slowest);
        QCOMPARE(text(bench.form(), "Label13"), QStringLiteral("Problemas na Comunicacao"));
        QCOMPARE(text(bench.form(), "Label9"), QString());

        // Unmuting is enough for the communication check to pass again on the same connection.
        QVERIFY(sim.command(QStringLiteral("mute off")));
        bench.press("Button13");
        QCOMPARE(text(bench.form(), "Label13"), QStringLiteral("Comunicação ok"));
    }
};

QTEST_MAIN(WindowFaultsTest)
#include "tst_window_faults.moc"
