// A host that breaks the one-thread rule: two threads calling the real
// library at once, against zentu-sim. A call that finds another in progress
// is refused at once; nothing is shared unguarded (ThreadSanitizer runs this).
#include "LibraryCalls.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The number of a "flood N" event, or 0.
long floodNumber(const QByteArray &event)
{
    return event.startsWith("flood ") ? event.mid(6).toLong() : 0;
}

} // namespace

class ThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void callDuringAnotherIsRefused_data();
    void callDuringAnotherIsRefused();
    void twoThreadsUnderAFlood();

private:
    std::unique_ptr<SimProcess> sim_;
};

void ThreadsTest::init()
{
    openSimulatedLine(sim_);
}

void ThreadsTest::cleanup()
{
    closeSimulatedLine(sim_);
}

void ThreadsTest::callDuringAnotherIsRefused_data()
{
    QTest::addColumn<QByteArray>("op");
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("text");

    QTest::addRow("getVersionInfo: 0, empty text")
        << QByteArray("getVersionInfo") << QByteArray() << 0 << QByteArray();
    QTest::addRow("testCom: 0, empty text")
        << QByteArray("testCom") << QByteArray("AT\r\n") << 0 << QByteArray();
    QTest::addRow("checkConnectionStatus: false")
        << QByteArray("checkConnectionStatus") << QByteArray() << 0 << QByteArray();
    QTest::addRow("dialNumber: false")
        << QByteArray("dialNumber") << QByteArray("1") << 0 << QByteArray();
    QTest::addRow("isConnected: false")
        << QByteArray("isConnected") << QByteArray() << 0 << QByteArray();
    QTest::addRow("getEvent: none")
        << QByteArray("getEvent") << QByteArray("0") << 0 << QByteArray();
    QTest::addRow("closeCom: false, the line stays open")
        << QByteArray("closeCom") << QByteArray() << 0 << QByteArray();
    QTest::addRow("openCom: Falha")
        << QByteArray("openCom") << QByteArray("COM6") << 5 << QByteArray("Falha");
    QTest::addRow("finalize: the library goes on")
        << QByteArray("finalize") << QByteArray() << 0 << QByteArray();
}

void ThreadsTest::callDuringAnotherIsRefused()
{
    QFETCH(QByteArray, op);
    QFETCH(QByteArray, arg);
    QFETCH(int, n);
    QFETCH(QByteArray, text);

    // The first call waits in the library for the end of a begun event line.
    QVERIFY(sim_->command(QStringLiteral("send !Chamada rec")));
    std::atomic<pid_t> waiterTid{0};
    Result waited;
    std::thread waiter([&] {
        waiterTid = pid_t(::syscall(SYS_gettid));
        waited = call("getEvent", "60000");
    });
    QDeadlineTimer inPoll(10000);
    while ((waiterTid == 0 || !waitsInPoll(waiterTid)) && !inPoll.hasExpired())
        std::this_thread::sleep_for(1ms);
    const bool waiting = !inPoll.hasExpired();

    const Result refused = call(op, arg);
    // The line end lets the first call go, whatever happened above.
    const bool ended = sim_->command(QStringLiteral("send ebida\\r\\n"));
    waiter.join();
    QVERIFY(waiting);
    QVERIFY(ended);

    QCOMPARE(refused.n, n);
    QCOMPARE(refused.text, text);
    QCOMPARE(waited.text, QByteArray("Chamada recebida"));
    // The refused call changed nothing: the line is open and answers.
    QVERIFY(isConnected());
    QVERIFY(checkConnectionStatus());
}

void ThreadsTest::twoThreadsUnderAFlood()
{
    // One thread polls for events, the other asks while the device floods.
    constexpr long Flood = 100000;
    QVERIFY(sim_->command(QStringLiteral("flood %1").arg(Flood)));
    std::atomic<bool> done{false};
    std::vector<QByteArray> events;
    std::vector<Result> versions;
    std::vector<int> connected;
    std::thread poller([&] {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            const Result event = call("getEvent", "5");
            if (event.n > 0)
                events.push_back(event.text);
            if (event.n > 0 && floodNumber(event.text) == Flood)
                break;
        }
        done = true;
    });
    while (!done) {
        versions.push_back(call("getVersionInfo"));
        connected.push_back(isConnected());
    }
    poller.join();

    // Every call either did its work or was refused cleanly; nothing mixed.
    for (const Result &version : versions) {
        if (version.n != 0 || !version.text.isEmpty())
            QCOMPARE(version.text, QByteArray("2.1.0"));
        QCOMPARE(version.n, int(version.text.size()));
    }
    long last = 0;
    for (const QByteArray &event : events) {
        const long number = floodNumber(event);
        QVERIFY2(number > last, event.constData()); // whole, oldest first, never twice
        last = number;
    }
    qInfo("%zu events, %zu version requests and %zu isConnected calls from two threads",
          events.size(), versions.size(), connected.size());
    QVERIFY(isConnected());
    QCOMPARE(call("getVersionInfo").text, QByteArray("2.1.0"));
}

QTEST_GUILESS_MAIN(ThreadsTest)
#include "tst_threads.moc"
