// Framing without a line: request lines, answers and events, the event
// queue's bound, and the copy into a caller's buffer.
#include "CallerBuffer.h"
#include "LineSplitter.h"
#include "Protocol.h"
#include "Receiver.h"

#include <QTest>

#include <cstring>

using namespace zentu;

class ProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesLines_data();
    void parsesLines();
    void framesRequests_data();
    void framesRequests();
    void requestSurvivesADevicesHalfLine();
    void receiverTakesOnlyTheAwaitedAnswer_data();
    void receiverTakesOnlyTheAwaitedAnswer();
    void tagsWrapToOne();
    void queueDropsOldestWhenFull();
    void copyOutCuts_data();
    void copyOutCuts();
};

// An answer is @<tag>, one space, OK or ERR, then optionally one space and a value running to the
// line's end. The tag runs from 1 to 999999999, with no leading zero and no sign. A line starting
// with ! is an event carrying the rest, even when that looks like an answer. Anything else,
// including an empty event, parses to nothing.
void ProtocolTest::parsesLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("kind"); // answer, event, ignored
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("text");

    QTest::addRow("ok without value")
        << QByteArray("@7 OK") << "answer" << 7 << true << QByteArray();
    QTest::addRow("ok with value")
        << QByteArray("@12 OK 2.1.0") << "answer" << 12 << true << QByteArray("2.1.0");
    // Only the single space after the status is a separator, so "@3 OK a  b " keeps its inner and
    // trailing spaces as "a  b ".
    QTest::addRow("value keeps its spaces")
        << QByteArray("@3 OK a  b ") << "answer" << 3 << true << QByteArray("a  b ");
    QTest::addRow("refusal with reason")
        << QByteArray("@9999 ERR RANGE") << "answer" << 9999 << false << QByteArray("RANGE");
    QTest::addRow("refusal without reason")
        << QByteArray("@1 ERR") << "answer" << 1 << false << QByteArray();
    QTest::addRow("event") << QByteArray("!Ring") << "event" << 0 << false << QByteArray("Ring");
    QTest::addRow("event that looks like an answer is an event")
        << QByteArray("!@5 OK 1") << "event" << 0 << false << QByteArray("@5 OK 1");
    QTest::addRow("empty event ignored")
        << QByteArray("!") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("tag 0 ignored")
        << QByteArray("@0 OK") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("tag of five digits")
        << QByteArray("@10000 OK") << "answer" << 10000 << true << QByteArray();
    QTest::addRow("tag of nine digits")
        << QByteArray("@999999999 OK 4") << "answer" << 999999999 << true << QByteArray("4");
    // A tag with leading zeros is ignored whatever its value, so @000001234 is never read as tag
    // 1234.
    QTest::addRow("zero-padded tag ignored")
        << QByteArray("@000001234 ERR") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("tag with one leading zero ignored")
        << QByteArray("@07 OK") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("tag past 999999999 ignored")
        << QByteArray("@1000000000 OK") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("negative tag ignored")
        << QByteArray("@-1 OK") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("no tag ignored")
        << QByteArray("@ OK") << "ignored" << 0 << false << QByteArray();
    // OKAY shows the status must end at a space or at the line's end.
    QTest::addRow("status glued to more ignored")
        << QByteArray("@4 OKAY") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("unknown status ignored")
        << QByteArray("@4 MAYBE") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("no status ignored")
        << QByteArray("@4") << "ignored" << 0 << false << QByteArray();
    QTest::addRow("plain text ignored")
        << QByteArray("OK") << "ignored" << 0 << false << QByteArray();
}

void ProtocolTest::parsesLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, kind);
    QFETCH(int, tag);
    QFETCH(bool, ok);
    QFETCH(QByteArray, text);

    // parseLine returns a variant holding Answer, Event, or std::monostate for an ignored line.
    Incoming incoming = parseLine(line.toStdString());
    if (kind == u"answer") {
        auto *answer = std::get_if<Answer>(&incoming);
        QVERIFY(answer);
        QCOMPARE(answer->tag, tag);
        QCOMPARE(answer->ok, ok);
        QCOMPARE(QByteArray::fromStdString(answer->value), text);
    } else if (kind == u"event") {
        auto *event = std::get_if<Event>(&incoming);
        QVERIFY(event);
        QCOMPARE(QByteArray::fromStdString(event->text), text);
    } else {
        QVERIFY(std::holds_alternative<std::monostate>(incoming));
    }
}

// A request is framed as CRLF, then @<tag> <command>, then a space and the argument only when the
// argument is non-empty, then a closing CRLF. The argument is copied untouched, so " AT " gives
// two spaces after RAW.
void ProtocolTest::framesRequests_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("line");

    QTest::addRow("query") << 1 << QByteArray("VER") << QByteArray()
                           << QByteArray("\r\n@1 VER\r\n");
    QTest::addRow("setting") << 42 << QByteArray("RXLEVEL") << QByteArray("-3")
                             << QByteArray("\r\n@42 RXLEVEL -3\r\n");
    QTest::addRow("empty raw has no trailing space")
        << 5 << QByteArray("RAW") << QByteArray() << QByteArray("\r\n@5 RAW\r\n");
    QTest::addRow("argument spaces kept")
        << 5 << QByteArray("RAW") << QByteArray(" AT ") << QByteArray("\r\n@5 RAW  AT \r\n");
}

void ProtocolTest::framesRequests()
{
    QFETCH(int, tag);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, line);
    QCOMPARE(
        QByteArray::fromStdString(requestLine(tag, command.toStdString(), argument.toStdString())),
        line);
}

// The leading CRLF of each request closes whatever partial line the device still holds. After "@1
// RXLEV", feeding "\r\n@2 VER\r\n" yields two lines, the cut-off "@1 RXLEV" and then "@2 VER", so
// the new request is read whole and nothing is left mid-line.
void ProtocolTest::requestSurvivesADevicesHalfLine()
{
    // What the device still holds of a request cut off by its write deadline.
    LineSplitter device;
    QVERIFY(device.feed("@1 RXLEV").empty());
    std::vector<std::string> lines = device.feed(requestLine(2, "VER", ""));
    QCOMPARE(lines.size(), std::size_t(2));
    QCOMPARE(QByteArray::fromStdString(lines[1]), QByteArray("@2 VER"));
    QVERIFY(!device.midLine());
}

// Every row runs twice, once in a single read and once a byte per read, and must give the same
// answer and events both ways; the awaited tag is 3.
void ProtocolTest::receiverTakesOnlyTheAwaitedAnswer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("cut");          // bytes per read; 0: one read
    QTest::addColumn<QByteArray>("value"); // "-": no answer taken
    QTest::addColumn<QByteArrayList>("events");

    for (int cut : {0, 1}) {
        const char *how = cut ? ", byte by byte" : "";
        QTest::addRow("answer%s", how)
            << QByteArray("@3 OK 2.1.0\r\n") << cut << QByteArray("2.1.0") << QByteArrayList();
        QTest::addRow("stale answer before ours dropped%s", how)
            << QByteArray("@2 OK old\r\n@3 OK new\r\n") << cut << QByteArray("new")
            << QByteArrayList();
        QTest::addRow("second answer with our tag ignored%s", how)
            << QByteArray("@3 OK first\r\n@3 OK second\r\n") << cut << QByteArray("first")
            << QByteArrayList();
        QTest::addRow("events before, between and after kept in order%s", how)
            << QByteArray("!a\r\n@2 OK x\r\n!b\r\n@3 ERR RANGE\r\n!c\r\n") << cut
            << QByteArray("RANGE") << QByteArrayList{"a", "b", "c"};
        // "junk@3 OK 1" is one line that starts with junk, so it parses to nothing and no answer
        // is taken.
        QTest::addRow("answer inside a half line is none%s", how)
            << QByteArray("junk@3 OK 1\r\n") << cut << QByteArray("-") << QByteArrayList();
        QTest::addRow("zero-padded tag is no answer to ours%s", how)
            << QByteArray("@0003 ERR\r\n@3 OK real\r\n") << cut << QByteArray("real")
            << QByteArrayList();
        // The CRLF after junk lets the answer start its own line, so it is taken.
        QTest::addRow("line end before the answer saves it%s", how)
            << QByteArray("junk\r\n@3 OK 1\r\n") << cut << QByteArray("1") << QByteArrayList();
    }
}

void ProtocolTest::receiverTakesOnlyTheAwaitedAnswer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, cut);
    QFETCH(QByteArray, value);
    QFETCH(QByteArrayList, events);

    Receiver receiver;
    std::optional<Answer> answer;
    const std::string all = bytes.toStdString();
    // step is the number of bytes per take: the whole input when cut is 0, otherwise cut bytes.
    const std::size_t step = cut ? std::size_t(cut) : all.size();
    // As a request does: it ends at the first answer, later bytes wait for the next call.
    for (std::size_t at = 0; at < all.size(); at += step) {
        // Tag 3 is awaited until an answer arrives, then 0, which parseLine never accepts as a
        // tag. From then on no answer is taken while events still queue, which is how a second @3
        // answer is left untaken.
        auto taken = receiver.take(std::string_view(all).substr(at, step), answer ? 0 : 3);
        if (taken)
            answer = taken;
    }

    QCOMPARE(bool(answer), value != "-");
    if (answer) {
        QCOMPARE(answer->tag, 3);
        QCOMPARE(QByteArray::fromStdString(answer->value), value);
    }
    // nextEvent hands events back in arrival order, whether they came before, between or after
    // answers.
    QByteArrayList taken;
    while (auto event = receiver.nextEvent())
        taken << QByteArray::fromStdString(*event);
    QCOMPARE(taken, events);
    // Every row ends with CRLF, so no partial line may remain in the receiver.
    QVERIFY(!receiver.midLine());
}

// nextTag counts up by one and wraps from 999999999, the largest tag parseLine accepts, to 1,
// skipping 0, which parseLine ignores.
void ProtocolTest::tagsWrapToOne()
{
    QCOMPARE(nextTag(0), 1);
    QCOMPARE(nextTag(1), 2);
    QCOMPARE(nextTag(9998), 9999);
    QCOMPARE(nextTag(9999), 10000);
    QCOMPARE(nextTag(999999998), 999999999);
    QCOMPARE(nextTag(999999999), 1);
}

void ProtocolTest::queueDropsOldestWhenFull()
{
    EventQueue queue;
    // Ten more than Capacity are pushed, e0 to e(Capacity+9). Pushing onto a full queue drops the
    // oldest, so e0 to e9 are lost.
    const int pushed = int(EventQueue::Capacity) + 10;
    for (int i = 0; i < pushed; ++i)
        queue.push("e" + std::to_string(i));
    QCOMPARE(queue.size(), EventQueue::Capacity);
    // The ten oldest made room; the rest come out oldest first.
    for (int i = 10; i < pushed; ++i)
        QCOMPARE(QByteArray::fromStdString(queue.pop().value_or("none")),
                 QByteArray("e") + QByteArray::number(i));
    // After the Capacity pops the queue must be empty.
    QVERIFY(!queue.pop());
}

// size counts the terminator copyOut writes, so a 10-byte buffer takes nine characters and a
// 47-byte one takes 46. Bytes from 0x80 are copied unchanged.
void ProtocolTest::copyOutCuts_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");

    QTest::addRow("short text whole") << 10 << QByteArray("2.1.0") << QByteArray("2.1.0");
    QTest::addRow("nine of ten") << 10 << QByteArray("123456789") << QByteArray("123456789");
    QTest::addRow("ten cut to nine") << 10 << QByteArray("1234567890") << QByteArray("123456789");
    QTest::addRow("event cut to 46") << 47 << QByteArray(300, 'x') << QByteArray(46, 'x');
    QTest::addRow("empty") << 10 << QByteArray() << QByteArray();
    QTest::addRow("high bytes kept")
        << 10 << QByteArray("N\xE3o \xE9 tty") << QByteArray("N\xE3o \xE9 tty");
}

void ProtocolTest::copyOutCuts()
{
    QFETCH(int, size);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);

    // Sixteen 0xAA bytes after the buffer's size catch any write past it.
    constexpr int Canary = 16;
    QByteArray memory(size + Canary, '\xAA');
    // copyOut returns the number of characters written, not counting the terminator.
    int n = copyOut(memory.data(), std::size_t(size), text.toStdString());
    QCOMPARE(n, int(written.size()));
    // A QByteArray built from a const char* stops at the first NUL, so this also checks that a
    // terminator follows the written characters, at memory[0] for empty text.
    QCOMPARE(QByteArray(memory.constData()), written);
    QCOMPARE(memory.mid(size), QByteArray(Canary, '\xAA'));
}

QTEST_GUILESS_MAIN(ProtocolTest)
#include "tst_protocol.moc"
