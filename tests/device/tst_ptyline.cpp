// The real library on a real pseudo-terminal whose far end the test plays,
// to stage exactly what the simulator cannot: chosen tags, bytes that trickle,
// a line cut in two, a burst of events.
#include "PtyDevice.h"
#include "TestBounds.h"
#include "Zentu.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <string>

using namespace std::chrono_literals;
using Steps = std::vector<PtyDevice::Step>;

namespace {

std::string answer(const std::string &request, const std::string &rest)
{
    return "@" + PtyDevice::tagOf(request) + " " + rest + "\r\n";
}

} // namespace

class PtyLineTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lateAnswerIsNotTakenByNextRequest();
    void malformedRepliesNeverCorruptTheNext_data();
    void malformedRepliesNeverCorruptTheNext();
    void tricklingDeviceDoesNotStretchDeadline();
    void getEventWaitsOnlyForBegunLine();
    void getEventWithNothingPendingDoesNotWait();
    void eventsPastQueueBoundDropOldest();

private:
    std::unique_ptr<PtyDevice> device_;
    char text_[ZENTU_TEXT_SIZE] = {};
    char event_[ZENTU_EVENT_SIZE] = {};
};

void PtyLineTest::init()
{
    device_ = std::make_unique<PtyDevice>();
    QVERIFY(device_->isValid());
    char error[ZENTU_TEXT_SIZE] = {};
    QCOMPARE(openCom(error, device_->path().constData()), 0);
}

void PtyLineTest::cleanup()
{
    closeCom();
    device_.reset();
}

void PtyLineTest::lateAnswerIsNotTakenByNextRequest()
{
    // The first request goes unanswered; its answer comes just before the
    // second request's own.
    auto first = std::make_shared<std::string>();
    device_->setReply([first](const std::string &request, int n) {
        if (n == 1) {
            *first = request;
            return Steps{};
        }
        return Steps{{0ms, answer(*first, "OK stale")}, {0ms, answer(request, "OK fresh")}};
    });
    QCOMPARE(getVersionInfo(text_), 0);
    QCOMPARE(getVersionInfo(text_), 5);
    QCOMPARE(QByteArray(text_), QByteArray("fresh"));
}

void PtyLineTest::malformedRepliesNeverCorruptTheNext_data()
{
    QTest::addColumn<QByteArray>("reply"); // %1 stands for the request's tag
    QTest::addColumn<QByteArray>("value"); // empty: the request fails

    QTest::addRow("NUL and control bytes dropped from the answer")
        << QByteArray("@%1 OK 2.\x00\x01\x1b"
                      "1.0\r\n",
                      17)
        << QByteArray("2.1.0");
    QTest::addRow("lone LF ends the answer") << QByteArray("@%1 OK 7\n") << QByteArray("7");
    QTest::addRow("overlong answer cut to nine")
        << QByteArray("@%1 OK 1234567890ABC\r\n") << QByteArray("123456789");
    QTest::addRow("answer past 256 bytes discarded whole")
        << QByteArray("@%1 OK ") + QByteArray(300, 'x') + "\r\n"
        << QByteArray();
    QTest::addRow("answer with another tag ignored")
        << QByteArray("@9 OK 9.9.9\r\n") << QByteArray();
    QTest::addRow("0xFF garbage line ignored, answer kept")
        << QByteArray("\xff\xfe junk\r\n@%1 OK 1\r\n") << QByteArray("1");
}

void PtyLineTest::malformedRepliesNeverCorruptTheNext()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, value);

    device_->setReply([reply](const std::string &request, int n) {
        if (n > 1)
            return Steps{{0ms, answer(request, "OK 2.1.0")}};
        QByteArray bytes = reply;
        bytes.replace("%1", QByteArray::fromStdString(PtyDevice::tagOf(request)));
        return Steps{{0ms, bytes.toStdString()}};
    });
    QCOMPARE(getVersionInfo(text_), int(value.size()));
    QCOMPARE(QByteArray(text_), value);
    QCOMPARE(getVersionInfo(text_), 5);
    QCOMPARE(QByteArray(text_), QByteArray("2.1.0"));
}

void PtyLineTest::tricklingDeviceDoesNotStretchDeadline()
{
    // One byte every 10 ms for 5 s, never a line end.
    device_->setReply([](const std::string &, int) {
        Steps steps;
        for (int i = 0; i < 500; ++i)
            steps.push_back({std::chrono::milliseconds(10 * i), "x"});
        return steps;
    });
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(checkConnectionStatus(), zentu_bool(0));
    QVERIFY2(timer.elapsed() < CallBoundMs, qPrintable(QString::number(timer.elapsed())));
}

void PtyLineTest::getEventWaitsOnlyForBegunLine()
{
    device_->play({{0ms, "!Chamada "}});
    QVERIFY(device_->waitPending(9, 2s));
    device_->play({{50ms, "recebida\r\n"}});
    QCOMPARE(getEvent(event_, 5000), 16);
    QCOMPARE(QByteArray(event_), QByteArray("Chamada recebida"));

    // A line that never ends is given up after the wait, however it trickles.
    Steps steps;
    for (int i = 0; i < 500; ++i)
        steps.push_back({std::chrono::milliseconds(10 * i), "y"});
    device_->play(std::move(steps));
    QVERIFY(device_->waitPending(1, 2s));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(getEvent(event_, 100), 0);
    QVERIFY2(timer.elapsed() < CallBoundMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(QByteArray(event_), QByteArray());
}

void PtyLineTest::getEventWithNothingPendingDoesNotWait()
{
    // With a wait far above the bound, any waiting shows.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(getEvent(event_, 60'000), 0);
    QVERIFY2(timer.elapsed() < CallBoundMs, qPrintable(QString::number(timer.elapsed())));

    // A whole event already on the line is handed out at once too.
    device_->play({{0ms, "!Ring\r\n"}});
    QVERIFY(device_->waitPending(7, 2s));
    timer.restart();
    QCOMPARE(getEvent(event_, 60'000), 4);
    QVERIFY2(timer.elapsed() < CallBoundMs, qPrintable(QString::number(timer.elapsed())));
}

void PtyLineTest::eventsPastQueueBoundDropOldest()
{
    // 300 events reach the library in one read; the queue keeps the newest 256.
    std::string burst;
    for (int i = 0; i < 300; ++i)
        burst += "!e" + std::to_string(i) + "\r\n";
    device_->play({{0ms, burst}});
    QVERIFY(device_->waitPending(int(burst.size()), 2s));
    QVERIFY(isConnected());

    for (int i = 300 - 256; i < 300; ++i) {
        QVERIFY(getEvent(event_, 0) > 0);
        QCOMPARE(QByteArray(event_), QByteArray("e") + QByteArray::number(i));
    }
    QCOMPARE(getEvent(event_, 0), 0);
}

QTEST_GUILESS_MAIN(PtyLineTest)
#include "tst_ptyline.moc"
