// The real library against zentu-sim over a real pseudo-terminal.
#include "LibraryCalls.h"
#include "SimProcess.h"
#include "TestBounds.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Each test function starts from a freshly started simulator with the library's line already open
// to it (init) and gives both up again in cleanup. QTest runs the slots in the order they are
// declared here.
class DeviceEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opens_data();
    void opens();
    void closeComTellsWhetherALineWasOpen();
    void queriesAnswer_data();
    void queriesAnswer();
    void settingsTakeEffect_data();
    void settingsTakeEffect();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void nullArgumentsAreRefused();
    void hookFollowsDevice();
    void dialReturnsBeforePausesRun();
    void eventIsHandedOut();
    void eventDuringRequestIsQueued();
    void buffersKeepTheirBounds_data();
    void buffersKeepTheirBounds();
    void mutedDeviceFailsWithinBound();
    void lateAnswerIsDropped();
    void unplugIsNoticedAndReplugWorks();
    void simulatorGoneIsNoticed();
    void secondOpenIsRefused();
    // Must stay last: after finalize the library is done for this process.
    void finalizeLeavesEveryCallHarmless();

private:
    // Filled by openSimulatedLine in init and given to closeSimulatedLine in cleanup, including
    // after a test has stopped the simulator.
    std::unique_ptr<SimProcess> sim_;
};

void DeviceEndToEndTest::init()
{
    // Every test function begins with the line open, so a test that needs a closed line or another
    // port calls closeCom first.
    openSimulatedLine(sim_);
}

void DeviceEndToEndTest::cleanup()
{
    closeSimulatedLine(sim_);
}

void DeviceEndToEndTest::opens_data()
{
    QTest::addColumn<bool>("byPath");
    QTest::addRow("registered alias") << false;
    QTest::addRow("terminal path") << true;
}

void DeviceEndToEndTest::opens()
{
    QFETCH(bool, byPath);
    // Closed first: with the line still open from init, openCom would fail with the already-open
    // error instead of opening.
    QVERIFY(closeCom());
    QVERIFY(!isConnected());
    // One row opens the simulator's terminal by its device path; the other opens it by the alias
    // COM6 that the simulator registered.
    const QByteArray port = byPath ? sim_->ttyPath().toLocal8Bit() : QByteArray("COM6");
    QCOMPARE(openError(port.constData()), QByteArray());
    QVERIFY(isConnected());
    QVERIFY(checkConnectionStatus());
}

void DeviceEndToEndTest::closeComTellsWhetherALineWasOpen()
{
    // The first closeCom is true because init opened a line. The second is false because no line
    // is left, and both status checks report it gone.
    QVERIFY(closeCom());
    QVERIFY(!closeCom());
    QVERIFY(!isConnected());
    QVERIFY(!checkConnectionStatus());
}

void DeviceEndToEndTest::queriesAnswer_data()
{
    QTest::addColumn<QByteArray>("op");
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<QByteArray>("text");

    QTest::addRow("firmware") << QByteArray("getVersionInfo") << QByteArray()
                              << QByteArray("2.1.0");
    QTest::addRow("receive level") << QByteArray("getRXLevel") << QByteArray() << QByteArray("4");
    QTest::addRow("receive mode") << QByteArray("getRXMode") << QByteArray() << QByteArray("1");
    QTest::addRow("id") << QByteArray("getId") << QByteArray() << QByteArray("001");
    QTest::addRow("raw AT") << QByteArray("testCom") << QByteArray("AT\r\n") << QByteArray("OK");
    QTest::addRow("raw ATV") << QByteArray("testCom") << QByteArray("ATV\r\n")
                             << QByteArray("2.1.0");
    QTest::addRow("raw unknown") << QByteArray("testCom") << QByteArray("XYZ\r\n")
                                 << QByteArray("ERRO");
    QTest::addRow("raw CR LF alone is an empty line")
        << QByteArray("testCom") << QByteArray("\r\n") << QByteArray("ERRO");
    QTest::addRow("raw without line end")
        << QByteArray("testCom") << QByteArray("AT") << QByteArray("OK");
    // The raw ATI answer is longer than the text buffer, so it comes back cut to nine characters,
    // and n is 9.
    QTest::addRow("raw answer cut to nine")
        << QByteArray("testCom") << QByteArray("ATI\r\n") << QByteArray("ZENTU-SIM");
}

void DeviceEndToEndTest::queriesAnswer()
{
    QFETCH(QByteArray, op);
    QFETCH(QByteArray, arg);
    QFETCH(QByteArray, text);
    Result result = call(op, arg);
    QCOMPARE(result.text, text);
    // n is the length of the text written: "2.1.0" gives 5, "OK" gives 2.
    QCOMPARE(result.n, int(text.size()));
    // No query may leave the device off hook.
    QVERIFY(getOnHook());
}

void DeviceEndToEndTest::settingsTakeEffect_data()
{
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("get");

    QTest::addRow("level 8") << QByteArray("setRXLevel") << QByteArray("8")
                             << QByteArray("getRXLevel");
    QTest::addRow("level 1") << QByteArray("setRXLevel") << QByteArray("1")
                             << QByteArray("getRXLevel");
    QTest::addRow("mode 8") << QByteArray("setRXMode") << QByteArray("8")
                            << QByteArray("getRXMode");
    QTest::addRow("id 123") << QByteArray("setId") << QByteArray("123") << QByteArray("getId");
    QTest::addRow("id 999") << QByteArray("setId") << QByteArray("999") << QByteArray("getId");
}

void DeviceEndToEndTest::settingsTakeEffect()
{
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, get);
    // A successful set returns 1; the get that follows reads the value back from the device, not
    // from a copy kept by the library.
    QCOMPARE(call(set, value).n, 1);
    QCOMPARE(call(get).text, value);
}

void DeviceEndToEndTest::refusalsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("op");
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<QByteArray>("get"); // what must be unchanged after
    QTest::addColumn<QByteArray>("value");

    const QByteArray level("getRXLevel"), mode("getRXMode"), id("getId");
    // Every refusal is checked against a value it must leave unchanged: level 4, mode 1, id 001.
    // The rows for dialNumber and testCom check the id, which also shows that a smuggled "@9 ID
    // 777" never reached the device.
    QTest::addRow("level 0") << QByteArray("setRXLevel") << QByteArray("0") << level
                             << QByteArray("4");
    QTest::addRow("level 9") << QByteArray("setRXLevel") << QByteArray("9") << level
                             << QByteArray("4");
    QTest::addRow("level -1") << QByteArray("setRXLevel") << QByteArray("-1") << level
                              << QByteArray("4");
    QTest::addRow("mode 0") << QByteArray("setRXMode") << QByteArray("0") << mode
                            << QByteArray("1");
    QTest::addRow("mode 9") << QByteArray("setRXMode") << QByteArray("9") << mode
                            << QByteArray("1");
    QTest::addRow("id 000") << QByteArray("setId") << QByteArray("000") << id << QByteArray("001");
    QTest::addRow("id of two") << QByteArray("setId") << QByteArray("12") << id
                               << QByteArray("001");
    QTest::addRow("id of four") << QByteArray("setId") << QByteArray("1234") << id
                                << QByteArray("001");
    QTest::addRow("id of letters")
        << QByteArray("setId") << QByteArray("abc") << id << QByteArray("001");
    QTest::addRow("empty id is not a query")
        << QByteArray("setId") << QByteArray() << id << QByteArray("001");
    // The embedded line end carries a second tagged request. The whole call must be refused,
    // because sending any part of it would leave the id at 777.
    QTest::addRow("id smuggling a second request")
        << QByteArray("setId") << QByteArray("002\r\n@9 ID 777") << id << QByteArray("001");
    QTest::addRow("dial bad character")
        << QByteArray("dialNumber") << QByteArray("12a") << id << QByteArray("001");
    QTest::addRow("dial 20 digits")
        << QByteArray("dialNumber") << QByteArray(20, '5') << id << QByteArray("001");
    QTest::addRow("dial empty") << QByteArray("dialNumber") << QByteArray() << id
                                << QByteArray("001");
    QTest::addRow("dial smuggling a second request")
        << QByteArray("dialNumber") << QByteArray("1\n@9 ID 777") << id << QByteArray("001");
    QTest::addRow("raw smuggling a second request")
        << QByteArray("testCom") << QByteArray("AT\r\n@9 ID 777\r\n") << id << QByteArray("001");
    QTest::addRow("raw with a tab")
        << QByteArray("testCom") << QByteArray("A\tT\r\n") << id << QByteArray("001");
}

void DeviceEndToEndTest::refusalsChangeNothing()
{
    QFETCH(QByteArray, op);
    QFETCH(QByteArray, arg);
    QFETCH(QByteArray, get);
    QFETCH(QByteArray, value);
    Result result = call(op, arg);
    // A refused call returns 0 and leaves an empty text, not a partial answer.
    QCOMPARE(result.n, 0);
    QCOMPARE(result.text, QByteArray());
    QCOMPARE(call(get).text, value);
    QVERIFY(getOnHook()); // no dialling started
}

void DeviceEndToEndTest::nullArgumentsAreRefused()
{
    // Prefilled, so that the library's writing to it, or its leaving it alone, shows afterwards.
    char buffer[ZENTU_TEXT_SIZE] = "unchanged";
    // The line is still open from init, so openCom fails with a positive length and has nowhere to
    // write the text.
    QVERIFY(openCom(nullptr, "COM6") > 0);
    QCOMPARE(getVersionInfo(nullptr), 0);
    QCOMPARE(getEvent(nullptr, 100), 0);
    QCOMPARE(testCom(nullptr, "AT\r\n"), 0);
    QCOMPARE(testCom(buffer, nullptr), 0);
    // A null command still empties the caller's buffer: "unchanged" is gone.
    QCOMPARE(QByteArray(buffer), QByteArray());
    QCOMPARE(setId(nullptr), zentu_bool(0));
    QCOMPARE(dialNumber(nullptr), zentu_bool(0));
    // The line is closed first, so that the next openCom is refused for its null name.
    QVERIFY(closeCom());
    // The return value is the length of the error text: "Nome inv." has 9 characters.
    QCOMPARE(openCom(buffer, nullptr), 9);
    QCOMPARE(QByteArray(buffer), QByteArray("Nome inv."));
}

void DeviceEndToEndTest::hookFollowsDevice()
{
    QVERIFY(getOnHook());
    // The simulator changes the hook on its side; getOnHook reads the device's state on each call.
    QVERIFY(sim_->command(QStringLiteral("hook off")));
    QVERIFY(!getOnHook());
    QVERIFY(sim_->command(QStringLiteral("hook on")));
    QVERIFY(getOnHook());
}

void DeviceEndToEndTest::dialReturnsBeforePausesRun()
{
    // Four pauses keep the device dialling for two seconds.
    QVERIFY(dialNumber("PPPP1"));
    // dialNumber has returned while the device is still dialling, so the hook stays off until the
    // end event arrives.
    QVERIFY(!getOnHook());
    // nextEvent polls for up to 5000 ms by default, well past the two seconds of dialling.
    QCOMPARE(nextEvent(), QByteArray("Discagem concluida PPPP1"));
    QVERIFY(getOnHook());
}

void DeviceEndToEndTest::eventIsHandedOut()
{
    char event[ZENTU_EVENT_SIZE] = "unchanged";
    // With no event queued, getEvent waits its 100 ms, returns 0 and empties the buffer.
    QCOMPARE(getEvent(event, 100), 0);
    QCOMPARE(QByteArray(event), QByteArray());
    QVERIFY(sim_->command(QStringLiteral("event Chamada recebida 5551234")));
    QCOMPARE(nextEvent(), QByteArray("Chamada recebida 5551234"));
    // An event is handed out once: a second getEvent finds nothing.
    QCOMPARE(getEvent(event, 100), 0);
}

void DeviceEndToEndTest::eventDuringRequestIsQueued()
{
    // The device sends an event just before each answer.
    QVERIFY(sim_->command(QStringLiteral("chatter on")));
    // Each call still gets its own answer. The event that arrives ahead of it is queued rather
    // than taken for the answer.
    QCOMPARE(call("getVersionInfo").text, QByteArray("2.1.0"));
    QCOMPARE(call("getRXLevel").text, QByteArray("4"));
    QVERIFY(isConnected());
    char event[ZENTU_EVENT_SIZE];
    // A wait of 0 hands out queued events at once, oldest first; 9 is the length of "chatter 1".
    QCOMPARE(getEvent(event, 0), 9);
    QCOMPARE(QByteArray(event), QByteArray("chatter 1"));
    QCOMPARE(getEvent(event, 0), 9);
    QCOMPARE(QByteArray(event), QByteArray("chatter 2"));
    QCOMPARE(getEvent(event, 0), 0);
}

void DeviceEndToEndTest::buffersKeepTheirBounds_data()
{
    QTest::addColumn<QString>("control");  // what the device is told to send
    QTest::addColumn<QByteArray>("event"); // the first event handed out

    QTest::addRow("long event cut to 46")
        << QStringLiteral("event ") + QString(250, 'e') << QByteArray(46, 'e');
    QTest::addRow("event past 256 bytes discarded whole")
        << QStringLiteral("event ") + QString(300, 'e') << QByteArray("fim");
    // The line "!a\x00b\x07c\x1b[0md" loses its NUL, BEL and ESC bytes and keeps the rest, so the
    // event is "abc[0md".
    QTest::addRow("NUL and control bytes dropped")
        << QStringLiteral("send !a\\x00b\\x07c\\x1b[0md\\r\\n") << QByteArray("abc[0md");
    // The line of 0xFF bytes ended by a lone CR makes no event, so the first one handed out is
    // "fim".
    QTest::addRow("garbage line is no event")
        << QStringLiteral("send \\xff\\xfe junk\\r") << QByteArray("fim");
}

void DeviceEndToEndTest::buffersKeepTheirBounds()
{
    QFETCH(QString, control);
    QFETCH(QByteArray, event);

    QVERIFY(sim_->command(control));
    // Every row ends with "fim", so each row has an event to wait for, and a row whose line makes
    // no event expects "fim" first.
    QVERIFY(sim_->command(QStringLiteral("event fim")));
    LentBuffer eventBuffer(ZENTU_EVENT_SIZE);
    QDeadlineTimer deadline(5000);
    // Events arrive on their own schedule, so the loop polls with 100 ms waits for up to 5 s.
    while (getEvent(eventBuffer.get(), 100) == 0 && !deadline.hasExpired())
        QTest::qWait(10);
    // The guard is checked before the text, so an overrun fails the row even when the text
    // matches.
    QVERIFY(eventBuffer.guardIntact());
    QCOMPARE(QByteArray(eventBuffer.get()), event);

    // The raw answer is longer than the buffer too.
    LentBuffer text(ZENTU_TEXT_SIZE);
    // Nine characters plus the terminator fit ZENTU_TEXT_SIZE exactly; the guard shows that
    // nothing went beyond it.
    QCOMPARE(testCom(text.get(), "ATI\r\n"), 9);
    QVERIFY(text.guardIntact());
    QCOMPARE(QByteArray(text.get()), QByteArray("ZENTU-SIM"));
}

void DeviceEndToEndTest::mutedDeviceFailsWithinBound()
{
    QVERIFY(sim_->command(QStringLiteral("mute on")));
    QElapsedTimer timer;
    timer.start();
    // A muted device fails the check, and the request after it must also fail within CallBoundMs.
    QVERIFY(!checkConnectionStatus());
    Result version = call("getVersionInfo");
    QVERIFY2(timer.elapsed() < CallBoundMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(version.n, 0);
    QCOMPARE(version.text, QByteArray());
    QVERIFY(isConnected()); // silent is not dead

    QVERIFY(sim_->command(QStringLiteral("mute off")));
    // Once unmuted, the same line answers again without being reopened.
    QVERIFY(checkConnectionStatus());
}

void DeviceEndToEndTest::lateAnswerIsDropped()
{
    // 50 ms past the deadline: each answer arrives after its request gave up, while the
    // next one waits.
    QVERIFY(sim_->command(QStringLiteral("delay %1").arg(AnswerDeadlineMs + 50)));
    // This answer arrives 50 ms after its deadline, while getRXLevel is waiting.
    QCOMPARE(call("getVersionInfo").n, 0);
    Result level = call("getRXLevel");
    // getRXLevel must not take the late "2.1.0", which would give n = 5. Its own answer is late
    // too, so it returns 0.
    QCOMPARE(level.n, 0);
    QCOMPARE(level.text, QByteArray());

    QVERIFY(sim_->command(QStringLiteral("delay 0")));
    // With no delay, answers match their requests again: the late ones were dropped rather than
    // shifting every later answer by one.
    QCOMPARE(call("getId").text, QByteArray("001"));
    QCOMPARE(call("getRXMode").text, QByteArray("1"));
}

void DeviceEndToEndTest::unplugIsNoticedAndReplugWorks()
{
    QVERIFY(sim_->command(QStringLiteral("unplug")));
    QCOMPARE(call("getVersionInfo").n, 0);
    // The failed call noticed the dead line, and asking twice shows the library does not reopen it
    // by itself.
    QVERIFY(!isConnected());
    QVERIFY(!isConnected());
    // False because the library already closed the line when it noticed the unplug.
    QVERIFY(!closeCom());
    // The registration went with the cable; COM6 is now the absent sixth UART.
    QCOMPARE(openError("COM6"), QByteArray("Ausente"));

    QVERIFY(sim_->command(QStringLiteral("plug")));
    // After plug, COM6 names the simulator's terminal again and opens at once.
    QCOMPARE(openError("COM6"), QByteArray());
    QVERIFY(isConnected());
    QCOMPARE(call("getVersionInfo").text, QByteArray("2.1.0"));
}

void DeviceEndToEndTest::simulatorGoneIsNoticed()
{
    sim_->stop(true);
    // With the simulator gone, the line reports dead, and the request that follows fails.
    QVERIFY(!isConnected());
    QCOMPARE(call("getId").n, 0);
    // Its registration is left behind, pointing at a terminal that is gone.
    QCOMPARE(openError("COM6"), QByteArray("Ausente"));
}

void DeviceEndToEndTest::secondOpenIsRefused()
{
    // The line from init is already open, so a second open in this process is refused.
    QCOMPARE(openError("COM6"), QByteArray("J\xE1 aberta"));

    QProcess probe;
    // The probe opens from a second process and is refused as busy, while this process's line
    // keeps working.
    probe.start(QStringLiteral(ZENTU_OPEN_PROBE), {QStringLiteral("COM6")});
    QVERIFY(probe.waitForFinished(5000));
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("Ocupada\n"));
    QVERIFY(checkConnectionStatus());

    // The other way round: another process holds the port.
    QVERIFY(closeCom());
    QProcess holder;
    holder.start(QStringLiteral(ZENTU_OPEN_PROBE),
                 {QStringLiteral("--hold"), QStringLiteral("COM6")});
    // The holder prints its empty error line only after its open, so reading that line proves the
    // port is held before this process tries it.
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine(), QByteArray("\n"));
    QCOMPARE(openError("COM6"), QByteArray("Ocupada"));
    // Under --hold the probe reads until its standard input ends, then calls finalize, which frees
    // the port.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(openError("COM6"), QByteArray());
}

void DeviceEndToEndTest::finalizeLeavesEveryCallHarmless()
{
    // Called with the line open. Every call after it returns false or 0 and writes no text, and
    // openCom fails with "Falha".
    finalize();
    QVERIFY(!isConnected());
    QVERIFY(!closeCom());
    QVERIFY(!checkConnectionStatus());
    QVERIFY(!getOnHook());
    QVERIFY(!setRXLevel(4));
    QVERIFY(!setRXMode(1));
    QVERIFY(!setId("002"));
    QVERIFY(!dialNumber("1"));
    for (const char *op : {"getVersionInfo", "getRXLevel", "getRXMode", "getId"}) {
        Result result = call(op);
        QCOMPARE(result.n, 0);
        QCOMPARE(result.text, QByteArray());
    }
    char text[ZENTU_TEXT_SIZE];
    QCOMPARE(testCom(text, "AT\r\n"), 0);
    char event[ZENTU_EVENT_SIZE];
    QCOMPARE(getEvent(event, 100), 0);
    QCOMPARE(openError("COM6"), QByteArray("Falha"));
    // A second finalize must be harmless too.
    finalize(); // a second one too
}

// Runs the slots in declaration order without a GUI application.
QTEST_GUILESS_MAIN(DeviceEndToEndTest)
#include "tst_e2e.moc"
