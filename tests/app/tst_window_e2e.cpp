// The bench end to end: the window's handlers, our libZentu.so and zentu-sim
// over a real pseudo-terminal.
#include "SimProcess.h"
#include "WindowTesting.h"
#include "Zentu.h"

#include <QApplication>

#include <memory>

// Each test starts its own zentu-sim on COM6 in init and drops it in cleanup, so hook state, mute
// or a stored id never carries from one test into the next.
class WindowEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectCheckDisconnect();
    void missingPortShowsLibraryError();
    void readAndSet_data();
    void readAndSet();
    void refusals_data();
    void refusals();
    void hookStateFollowsDevice();
    void dialWithPauses();
    void rawCommand_data();
    void rawCommand();

private:
    // Owned for one test only: made in init, and reset in cleanup after any open line has been
    // closed.
    std::unique_ptr<SimProcess> sim;
};

void WindowEndToEndTest::initTestCase()
{
    setUpTestApplication();
}

void WindowEndToEndTest::init()
{
    // COM6 is the port that Edit2 holds when the window opens (checked in connectCheckDisconnect),
    // so bench.connect needs no typed port.
    sim = std::make_unique<SimProcess>();
    QVERIFY2(sim->start(QStringLiteral("COM6")), "zentu-sim did not start");
}

void WindowEndToEndTest::cleanup()
{
    // Leave no line open for the next test's fresh simulator.
    if (isConnected())
        closeCom();
    // This comes after closeCom, so the line is shut while the simulator behind it still exists.
    sim.reset();
}

// One full cycle: connect, then the status and communication checks report through their labels,
// then Button3 disconnects and the same two checks report the disconnected texts.
void WindowEndToEndTest::connectCheckDisconnect()
{
    Bench bench;
    QCOMPARE(edit(bench.form(), "Edit2")->text(), QStringLiteral("COM6"));

    bench.connect();
    QVERIFY(isConnected());
    QCOMPARE(bench.pressForLabel("Button2", "Label4"), QStringLiteral("Conectado"));
    QCOMPARE(bench.pressForLabel("Button13", "Label13"), QStringLiteral("Comunicação ok"));

    // With a live line Button3 takes the disconnect branch, and an empty list means it raised no
    // notice.
    QCOMPARE(bench.press("Button3"), QStringList());
    QCOMPARE(windowState(bench.form()), QStringLiteral("closed"));
    QCOMPARE(bench.pressForLabel("Button2", "Label4"), QStringLiteral("Desconectado"));
    QCOMPARE(bench.pressForLabel("Button13", "Label13"),
             QStringLiteral("Problemas na Comunicacao"));
    // The longer failure text must still fit in Label13 without being cut.
    QVERIFY(showsWhole(label(bench.form(), "Label13")));
}

// A port name with no simulator behind it makes the connect attempt raise the library's "Ausente"
// notice, and the window neither opens nor connects.
void WindowEndToEndTest::missingPortShowsLibraryError()
{
    Bench bench;
    type(bench.form(), "Edit2", QStringLiteral("NADA"));

    QCOMPARE(bench.press("Button3"), notices({"Ausente"}));
    QCOMPARE(windowState(bench.form()), QStringLiteral("closed"));
    QVERIFY(!isConnected());
}

// Each row pairs a read button and a set button over one field and the label both write to;
// initial is the simulator's value at start, and done is the notice for a successful set.
void WindowEndToEndTest::readAndSet_data()
{
    QTest::addColumn<QByteArray>("getButton");
    QTest::addColumn<QByteArray>("setButton");
    QTest::addColumn<QByteArray>("fieldName");
    QTest::addColumn<QByteArray>("labelName");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("done");

    QTest::addRow("level") << QByteArray("Button7") << QByteArray("Button8") << QByteArray("Edit3")
                           << QByteArray("Label10") << "4"
                           << "7"
                           << "Level setado com sucesso";
    QTest::addRow("mode") << QByteArray("Button9") << QByteArray("Button10") << QByteArray("Edit4")
                          << QByteArray("Label11") << "1"
                          << "3"
                          << "Modo setado com sucesso";
    QTest::addRow("id") << QByteArray("Button12") << QByteArray("Button14") << QByteArray("Edit6")
                        << QByteArray("Label2") << "001"
                        << "123"
                        << "Id gravado com sucesso";
}

void WindowEndToEndTest::readAndSet()
{
    QFETCH(QByteArray, getButton);
    QFETCH(QByteArray, setButton);
    QFETCH(QByteArray, fieldName);
    QFETCH(QByteArray, labelName);
    QFETCH(QString, initial);
    QFETCH(QString, value);
    QFETCH(QString, done);

    Bench bench;
    bench.connect();
    QCOMPARE(bench.pressForLabel(getButton, labelName), initial);

    // The padded entry, for example " 7 ", must still land as the bare "7", as both the label
    // after the set and the fresh read below show.
    type(bench.form(), fieldName, QLatin1Char(' ') + value + QLatin1Char(' '));
    QCOMPARE(bench.press(setButton), notices({done}));
    QCOMPARE(label(bench.form(), labelName)->text(), value);

    // The device holds it: a fresh read from a blanked label brings it back.
    label(bench.form(), labelName)->clear();
    QCOMPARE(bench.pressForLabel(getButton, labelName), value);
}

// control is a simulator command sent before typing, where empty means none; shown is the full
// list of notices expected, where empty means the window shows nothing.
void WindowEndToEndTest::refusals_data()
{
    QTest::addColumn<QString>("control"); // sent to the simulator first
    QTest::addColumn<QByteArray>("fieldName");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<QStringList>("shown");

    // The double backslashes make the expected text hold literal backslash-r and backslash-n
    // characters, not a line break.
    QTest::addRow("id out of range refused by the device")
        << "" << QByteArray("Edit6") << "000" << QByteArray("Button14")
        << notices({"Erro ao setar Id, o valor deve ser \\r\\n entre 001 e 999"});
    QTest::addRow("three letters refused by the device")
        << "" << QByteArray("Edit6") << "abc" << QByteArray("Button14")
        << notices({"Erro ao setar Id, o valor deve ser \\r\\n entre 001 e 999"});
    // With "mute on" the simulator stops answering, so this is the window's own set error rather
    // than a refusal from the device.
    QTest::addRow("level not taken by a silent device")
        << "mute on" << QByteArray("Edit3") << "5" << QByteArray("Button8")
        << notices({"Erro ao setar level"});
    QTest::addRow("mode not taken by a silent device")
        << "mute on" << QByteArray("Edit4") << "5" << QByteArray("Button10")
        << notices({"Erro ao setar modo"});
    // No notice at all is expected here, not even a success.
    QTest::addRow("empty number refused by the device, silently")
        << "" << QByteArray("Edit5") << "" << QByteArray("Button11") << QStringList{};
}

void WindowEndToEndTest::refusals()
{
    QFETCH(QString, control);
    QFETCH(QByteArray, fieldName);
    QFETCH(QString, field);
    QFETCH(QByteArray, buttonName);
    QFETCH(QStringList, shown);

    Bench bench;
    bench.connect();
    // QVERIFY inside the branch still ends the test at once if the simulator rejects the command.
    if (!control.isEmpty())
        QVERIFY(sim->command(control));
    type(bench.form(), fieldName, field);

    QCOMPARE(bench.press(buttonName), shown);
}

// Label5 is read afresh on each Button5 press, so it must follow every hook change made on the
// simulator; once muted, the firmware read leaves Label3 empty rather than keeping "2.1.0".
void WindowEndToEndTest::hookStateFollowsDevice()
{
    Bench bench;
    bench.connect();
    QCOMPARE(bench.pressForLabel("Button5", "Label5"), QStringLiteral("No gancho"));
    QVERIFY(sim->command(QStringLiteral("hook off")));
    QCOMPARE(bench.pressForLabel("Button5", "Label5"), QStringLiteral("Fora do gancho"));
    QVERIFY(sim->command(QStringLiteral("hook on")));
    QCOMPARE(bench.pressForLabel("Button5", "Label5"), QStringLiteral("No gancho"));

    QCOMPARE(bench.pressForLabel("Button4", "Label3"), QStringLiteral("2.1.0"));
    QVERIFY(sim->command(QStringLiteral("mute on")));
    QCOMPARE(bench.pressForLabel("Button4", "Label3"), QString());
}

void WindowEndToEndTest::dialWithPauses()
{
    Bench bench;
    bench.connect();
    // Pause letters in both cases, with blanks around them, are typed exactly as given.
    type(bench.form(), "Edit5", QStringLiteral(" P12p3 "));

    // The success notice comes right away, while the simulator is still dialing and off hook.
    QCOMPARE(bench.press("Button11"), notices({"Número discado com sucesso"}));
    // The device dials on its own, off hook meanwhile; it ends with an event.
    QCOMPARE(bench.pressForLabel("Button5", "Label5"), QStringLiteral("Fora do gancho"));
    // Retries the hook read for up to 10 s, giving the dial time to finish and put the device back
    // on hook.
    QTRY_COMPARE_WITH_TIMEOUT(bench.pressForLabel("Button5", "Label5"), QStringLiteral("No gancho"),
                              10000);
}

// Label9 shows the answer to the raw line typed into Edit1; the padded " ATI " row expects the
// answer cut to 9 characters.
void WindowEndToEndTest::rawCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("answer");

    QTest::addRow("AT answered OK") << "AT"
                                    << "OK";
    QTest::addRow("long answer cut at 9 characters") << " ATI "
                                                     << "ZENTU-SIM";
    QTest::addRow("firmware") << "ATV"
                              << "2.1.0";
    QTest::addRow("empty line gets the device's ERRO") << ""
                                                       << "ERRO";
}

void WindowEndToEndTest::rawCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, answer);

    Bench bench;
    bench.connect();
    type(bench.form(), "Edit1", command);

    QCOMPARE(bench.pressForLabel("Button6", "Label9"), answer);
    QVERIFY(showsWhole(label(bench.form(), "Label9")));
    // A raw command answers only through Label9 and raises no notice, not even for ERRO.
    QCOMPARE(bench.recorder.shown, QStringList());
}

QTEST_MAIN(WindowEndToEndTest)
#include "tst_window_e2e.moc"
