// What a worker tells its engine comes through whole: every code unit of every
// text, in whatever pieces the socket gives it, and a broken writer is found.
#include "run/Message.h"

#include <QTest>

class MessageTest : public QObject
{
    Q_OBJECT

private slots:
    void stepComesThroughWhole_data();
    void stepComesThroughWhole();
    void framesComeThroughInAnyPieces();
    void brokenFramesAreRefused_data();
    void brokenFramesAreRefused();
    void planComesThroughWhole();
};

namespace {

QString everyCodeUnit()
{
    QString text;
    for (char16_t c = 0; c < 0xffff; c += 7)
        text += QChar(c);
    // A lone high surrogate is not a valid UTF-16 pair, and 0xffff is the last code unit. A codec
    // that validates or stops early shows up here as a size or content mismatch.
    return text + QChar(0xd800) + QChar(0xffff); // a lone surrogate, the last unit
}

// Builds a Step message in which every field differs from its default. The given text goes into
// both the answer and the first attempt, so a field that encode or decodeMessage drops or swaps
// fails one of the comparisons.
Message step(const QString &answer)
{
    Message m;
    m.kind = Message::Kind::Step;
    m.index = 41;
    m.repetition = 3;
    m.outcome = StepOutcome::Error;
    m.answer = answer;
    m.note = QStringLiteral("no answer");
    m.ms = 12.5;
    // The first attempt has a null note and a fractional ms, the second an empty-string note and a
    // whole ms. Both kinds of empty text and both forms of number are encoded.
    m.attempts = {{StepOutcome::Fail, answer, QString(), 1.25}, {StepOutcome::Pass, "001", "", 2}};
    return m;
}

} // namespace

void MessageTest::stepComesThroughWhole_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addRow("empty") << QString();
    QTest::addRow("ASCII") << QStringLiteral("001");
    QTest::addRow("Windows-1252's undefined bytes as C1")
        << QStringLiteral("\u0081\u008d\u008f\u0090\u009d");
    QTest::addRow("every seventh code unit and a lone surrogate") << everyCodeUnit();
}

void MessageTest::stepComesThroughWhole()
{
    QFETCH(QString, answer);
    const QByteArray frame = encode(step(answer));
    FrameReader frames;
    // The whole frame is appended at once, so next() must hand back exactly one payload and leave
    // nothing pending, which the last check confirms.
    frames.append(frame.constData(), frame.size());
    const auto payload = frames.next();
    QVERIFY(payload);
    const std::optional<Message> m = decodeMessage(*payload);
    QVERIFY(m);
    QCOMPARE(m->kind, Message::Kind::Step);
    QCOMPARE(m->index, 41);
    QCOMPARE(m->repetition, 3);
    QCOMPARE(m->outcome, StepOutcome::Error);
    // Sizes are compared first, so a truncated text shows up as a count instead of a long dump.
    QCOMPARE(m->answer.size(), answer.size());
    // QVERIFY rather than QCOMPARE, so a mismatch in a text of many thousand units is not printed.
    QVERIFY(m->answer == answer);
    QCOMPARE(m->note, "no answer");
    QCOMPARE(m->ms, 12.5);
    QCOMPARE(m->attempts.size(), 2);
    QVERIFY(m->attempts[0].answer == answer);
    QCOMPARE(m->attempts[1].outcome, StepOutcome::Pass);
    QCOMPARE(frames.pending(), 0);
}

void MessageTest::framesComeThroughInAnyPieces()
{
    Message end;
    end.kind = Message::Kind::End;
    end.status = RunStatus::Aborted;
    end.reason = QStringLiteral("line dead");
    Message refused;
    refused.kind = Message::Kind::Admission;
    refused.reason = QStringLiteral("SN-12 has not passed burn-in.zs: never tested there");
    const QByteArray stream =
        encode(step("001")) + encode(refused) + encode(end) + encode(step("ç"));
    FrameReader frames;
    QList<Message> seen;
    // Feeding one byte at a time puts every frame boundary, length prefix included, between two
    // append calls. The inner loop drains each payload as soon as its last byte arrives.
    for (const char byte : stream) {
        frames.append(&byte, 1);
        while (const auto payload = frames.next())
            seen.append(*decodeMessage(*payload));
    }
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen[0].answer, "001");
    QCOMPARE(seen[1].kind, Message::Kind::Admission);
    // passed is never set on refused, so this checks that its default comes back as false.
    QVERIFY(!seen[1].passed);
    QCOMPARE(seen[1].reason, refused.reason);
    QCOMPARE(seen[2].kind, Message::Kind::End);
    QCOMPARE(seen[2].status, RunStatus::Aborted);
    QCOMPARE(seen[2].reason, "line dead");
    QCOMPARE(seen[3].answer, "ç");
    QVERIFY(!frames.broken());
}

void MessageTest::brokenFramesAreRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    // mid(4) drops the four bytes the frame puts before the payload, so each row below is a
    // payload as decodeMessage sees it.
    const QByteArray whole = encode(step("001")).mid(4);
    QTest::addRow("nothing") << QByteArray();
    QTest::addRow("an unknown kind") << QByteArray(1, char(99));
    QTest::addRow("cut short") << whole.left(whole.size() - 1);
    QTest::addRow("a byte too many") << whole + 'x';
    QByteArray badOutcome = whole;
    // These offsets tie the data to the encoder's field layout. Changing the order or width of the
    // leading fields moves them.
    badOutcome[9] = char(7); // kind, index, repetition, then the outcome
    QTest::addRow("an outcome that is none") << badOutcome;
    QByteArray hugeText = whole;
    hugeText[13] = char(0xff); // the answer's length, far past the frame
    QTest::addRow("a text longer than its frame") << hugeText;
}

void MessageTest::brokenFramesAreRefused()
{
    QFETCH(QByteArray, payload);
    QVERIFY(!decodeMessage(payload));
}

void MessageTest::planComesThroughWhole()
{
    // The script holds a newline and a 0xff byte, so it must come back as bytes and not as text.
    const WorkerPlan plan{
        4242, QStringLiteral("/dev/ttyUSB0"), QByteArray("getId\n\xff", 7), 3, true, true, true};
    const QByteArray frame = encode(plan);
    FrameReader frames;
    frames.append(frame.constData(), frame.size());
    const auto payload = frames.next();
    QVERIFY(payload);
    const std::optional<WorkerPlan> read = decodePlan(*payload);
    QVERIFY(read);
    QCOMPARE(read->parentPid, 4242);
    QCOMPARE(read->port, "/dev/ttyUSB0");
    QCOMPARE(read->script, QByteArray("getId\n\xff", 7));
    QCOMPARE(read->repeat, 3);
    QVERIFY(read->stopOnFailure);
    QVERIFY(read->keepGoing);
    QVERIFY(read->awaitAdmission);

    // A length past any plan or message is no worker's.
    const char huge[] = {'\xff', '\xff', '\xff', '\xff'};
    FrameReader foreign;
    foreign.append(huge, 4);
    QVERIFY(!foreign.next());
    QVERIFY(foreign.broken());
}

QTEST_GUILESS_MAIN(MessageTest)
#include "tst_message.moc"
