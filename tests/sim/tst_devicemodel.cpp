// The simulated device's answers, one request line at a time.
#include "DeviceModel.h"

#include <QTest>

using zentu::sim::DeviceModel;

class DeviceModelTest : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void dialRunsStepByStep();
    void unplugCutsOffTheDial();
    void firmwareOptionReachesEveryAnswer();
};

void DeviceModelTest::answers_data()
{
    // Every request of a row goes to one fresh device; the last one's answer
    // is checked (empty: the line is ignored).
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QByteArray>("answer");

    auto row = [](const char *name, QByteArrayList requests, QByteArray answer) {
        QTest::addRow("%s", name) << requests << answer;
    };
    row("ping", {"@1 PING"}, "@1 OK");
    // The answer echoes the request's tag unchanged.
    row("answer carries the request's tag", {"@9999 PING"}, "@9999 OK");
    row("version is the firmware", {"@2 VER"}, "@2 OK 2.1.0");
    row("starts on hook", {"@3 HOOK"}, "@3 OK ON");
    row("level starts at 4", {"@4 RXLEVEL"}, "@4 OK 4");
    row("mode starts at 1", {"@5 RXMODE"}, "@5 OK 1");
    row("id starts at 001", {"@6 ID"}, "@6 OK 001");

    row("level 1 taken and read back", {"@1 RXLEVEL 1", "@2 RXLEVEL"}, "@2 OK 1");
    row("level 8 taken", {"@1 RXLEVEL 8"}, "@1 OK");
    row("level 0 refused", {"@1 RXLEVEL 0"}, "@1 ERR RANGE");
    row("level 9 refused", {"@1 RXLEVEL 9"}, "@1 ERR RANGE");
    row("level -1 refused", {"@1 RXLEVEL -1"}, "@1 ERR RANGE");
    // 4294967301 is 2^32 + 5. A parser that wrapped it to 5 would accept it as within 1..8, so ERR
    // RANGE shows that the overflow is caught.
    row("level past INT_MAX refused", {"@1 RXLEVEL 4294967301"}, "@1 ERR RANGE");
    row("level not a number refused", {"@1 RXLEVEL x"}, "@1 ERR RANGE");
    row("level with trailing junk refused", {"@1 RXLEVEL 5x"}, "@1 ERR RANGE");
    // A refused set leaves the old value in place: the level still reads back as 4.
    row("refused level keeps the old one", {"@1 RXLEVEL 9", "@2 RXLEVEL"}, "@2 OK 4");
    row("mode 8 taken and read back", {"@1 RXMODE 8", "@2 RXMODE"}, "@2 OK 8");
    row("mode 0 refused", {"@1 RXMODE 0"}, "@1 ERR RANGE");
    row("mode 9 refused", {"@1 RXMODE 9"}, "@1 ERR RANGE");
    row("setting the mode leaves the level", {"@1 RXMODE 7", "@2 RXLEVEL"}, "@2 OK 4");

    row("id 999 taken and read back", {"@1 ID 999", "@2 ID"}, "@2 OK 999");
    row("id 000 refused", {"@1 ID 000"}, "@1 ERR RANGE");
    // An id must be exactly three decimal digits from 001 to 999.
    row("id of two digits refused", {"@1 ID 12"}, "@1 ERR RANGE");
    row("id of four digits refused", {"@1 ID 1234"}, "@1 ERR RANGE");
    row("id of letters refused", {"@1 ID abc"}, "@1 ERR RANGE");
    // "0x1" has three characters but is not three digits. The earlier 042 survives with its
    // leading zero.
    row("refused id keeps the old one", {"@1 ID 042", "@2 ID 0x1", "@3 ID"}, "@3 OK 042");

    // Nineteen characters is the longest dial string accepted; twenty gives ERR LENGTH.
    row("dial of 19 characters taken", {"@1 DIAL 1234567890123456789"}, "@1 OK");
    row("dial 20 digits refused", {"@1 DIAL 12345678901234567890"}, "@1 ERR LENGTH");
    row("dial empty refused", {"@1 DIAL"}, "@1 ERR LENGTH");
    row("dial pauses first and last taken", {"@1 DIAL P12p"}, "@1 OK");
    row("dial blank inside refused", {"@1 DIAL 12 34"}, "@1 ERR CHAR");
    row("dial letter refused", {"@1 DIAL 12a"}, "@1 ERR CHAR");
    // The character check wins over the length check: 21 characters ending in '#' give ERR CHAR,
    // not ERR LENGTH.
    row("dial too long with a bad character is a character error",
        {"@1 DIAL 12345678901234567890#"}, "@1 ERR CHAR");
    row("off hook while dialling", {"@1 DIAL 1", "@2 HOOK"}, "@2 OK OFF");
    row("second dial while dialling busy", {"@1 DIAL 1", "@2 DIAL 2"}, "@2 ERR BUSY");
    // A refused dial never starts, so the line stays on hook.
    row("refused dial leaves the line on hook", {"@1 DIAL x", "@2 HOOK"}, "@2 OK ON");

    row("raw AT", {"@1 RAW AT"}, "@1 OK OK");
    row("raw ATI longer than an answer buffer", {"@1 RAW ATI"},
        "@1 OK ZENTU-SIM 2.1.0 simulated line interface");
    row("raw ATV is the firmware", {"@1 RAW ATV"}, "@1 OK 2.1.0");
    // The outer OK means the RAW request was carried out; ERRO is the device's own text inside it.
    row("raw unknown text", {"@1 RAW ATZ"}, "@1 OK ERRO");
    row("raw empty", {"@1 RAW"}, "@1 OK ERRO");

    row("unknown command", {"@1 FOO"}, "@1 ERR UNKNOWN");
    row("lowercase command unknown", {"@1 ping"}, "@1 ERR UNKNOWN");
    row("argument to a query unknown", {"@1 HOOK ON"}, "@1 ERR UNKNOWN");
    row("tag alone unknown", {"@1"}, "@1 ERR UNKNOWN");

    // Ignored lines get no answer. answers() then sees an empty answer and a non-empty note.
    row("line without tag ignored", {"PING"}, "");
    row("event from the host ignored", {"!Ring"}, "");
    row("tag 0 ignored", {"@0 PING"}, "");
    row("tag of nine digits answered", {"@999999999 PING"}, "@999999999 OK");
    // Tags run from 1 to 999999999, and a leading zero is refused, so any answered tag echoes
    // exactly as sent.
    row("tag of ten digits ignored", {"@1000000000 PING"}, "");
    row("zero-padded tag ignored, not echoed", {"@000001234 PING"}, "");
    row("tag with one leading zero ignored", {"@07 PING"}, "");
    row("tag not a number ignored", {"@x PING"}, "");
    row("no space after the tag ignored", {"@1PING"}, "");
}

void DeviceModelTest::answers()
{
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArray, answer);

    // Each row gets a fresh device, so state set by one row never leaks into another.
    DeviceModel device;
    DeviceModel::Reply reply;
    for (const QByteArray &request : requests)
        reply = device.handle(request.toStdString());
    // value_or("") maps an ignored line to the empty answer column.
    QCOMPARE(QByteArray::fromStdString(reply.answer.value_or("")), answer);
    // A reply carries exactly one of an answer or a note.
    QCOMPARE(reply.note.empty(), reply.answer.has_value());
}

void DeviceModelTest::dialRunsStepByStep()
{
    DeviceModel device;
    DeviceModel::Reply reply = device.handle("@7 DIAL 1P2p");
    QCOMPARE(reply.answer.value_or(""), std::string("@7 OK"));
    // dialStarted tells the caller to drive the dial on with dialStep().
    QVERIFY(reply.dialStarted);

    QByteArray dialled;
    int pausedMs = 0;
    DeviceModel::DialStep step;
    // The cap of 10 steps turns a dial that never ends into a failure instead of a hang. "1P2p"
    // should take four steps before done.
    for (int i = 0; i < 10 && !(step = device.dialStep()).done; ++i) {
        QVERIFY(!device.onHook());
        dialled += step.dialled;
        pausedMs += step.waitMs;
    }
    QVERIFY(step.done);
    QCOMPARE(dialled, QByteArray("1P2p"));
    // The two pause characters, P and p, account for all the waiting: the waits sum to 2 ×
    // PauseMs.
    QCOMPARE(pausedMs, 2 * DeviceModel::PauseMs);
    QCOMPARE(step.event, std::string("!Discagem concluida 1P2p"));
    // When the dial finishes, the line returns on hook and accepts a new dial.
    QVERIFY(device.onHook());
    QVERIFY(!device.dialling());

    // The line is free again for the next number.
    QCOMPARE(device.handle("@8 DIAL 3").answer.value_or(""), std::string("@8 OK"));
}

void DeviceModelTest::unplugCutsOffTheDial()
{
    DeviceModel device;
    device.handle("@1 DIAL 1P");
    // One step in, the dial is cut off mid-way.
    device.dialStep();
    device.cancelDial();
    QVERIFY(device.onHook());
    DeviceModel::DialStep step = device.dialStep();
    QVERIFY(step.done);
    // A cancelled dial reports done but has no completion event, so no "Discagem concluida" would
    // go out.
    QVERIFY(step.event.empty());
}

void DeviceModelTest::firmwareOptionReachesEveryAnswer()
{
    // The firmware string replaces the 2.1.0 the default device reports in VER, RAW ATV and RAW
    // ATI.
    DeviceModel device("3.0b");
    QCOMPARE(device.handle("@1 VER").answer.value_or(""), std::string("@1 OK 3.0b"));
    QCOMPARE(device.handle("@2 RAW ATV").answer.value_or(""), std::string("@2 OK 3.0b"));
    QCOMPARE(device.handle("@3 RAW ATI").answer.value_or(""),
             std::string("@3 OK ZENTU-SIM 3.0b simulated line interface"));
}

QTEST_GUILESS_MAIN(DeviceModelTest)
#include "tst_devicemodel.moc"
