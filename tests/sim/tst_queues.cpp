// The loop's two queues: work due later, and bytes the line has not taken yet.
#include "OutputBuffer.h"
#include "TimerQueue.h"

#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace zentu::sim;
using namespace std::chrono_literals;

class QueuesTest : public QObject
{
    Q_OBJECT

private slots:
    void timersRunInDueOrder();
    void dueTimersRunInBoundedBatches();
    void cancelledGroupNeverRuns();
    void timeoutRoundsUp();
    void outputNeverCutsALine();
    void outputSurvivesPartialWrites();
};

void QueuesTest::timersRunInDueOrder()
{
    TimerQueue timers;
    const auto t0 = TimerQueue::Clock::now();
    QString order;
    timers.schedule(t0 + 20ms, TimerGroup::Line, [&] { order += 'c'; });
    timers.schedule(t0 + 10ms, TimerGroup::Line, [&] { order += 'a'; });
    // Same due time: a delayed answer and the dial step it starts keep their order.
    timers.schedule(t0 + 10ms, TimerGroup::Line, [&] {
        order += 'b';
        timers.schedule(t0 + 10ms, TimerGroup::Line, [&] { order += 'B'; });
    });
    timers.schedule(t0 + 30ms, TimerGroup::Line, [&] { order += 'd'; });

    timers.runDue(t0 + 5ms);
    QCOMPARE(order, QString());
    timers.runDue(t0 + 20ms);
    QCOMPARE(order, QString("abBc"));
    QVERIFY(!timers.empty());
}

void QueuesTest::dueTimersRunInBoundedBatches()
{
    // Thousands of delayed answers due at once: each pass of the loop runs a
    // batch and reads its inputs again, and the order holds across batches.
    TimerQueue timers;
    const auto t0 = TimerQueue::Clock::now();
    constexpr int Due = 1000;
    std::vector<int> ran;
    for (int i = 0; i < Due; ++i)
        timers.schedule(t0, TimerGroup::Line, [&ran, i] { ran.push_back(i); });

    timers.runDue(t0);
    QCOMPARE(ran.size(), TimerQueue::Batch);
    QCOMPARE(timers.timeoutMs(t0), 0); // the rest is due: the next poll does not wait
    while (!timers.empty())
        timers.runDue(t0);
    QCOMPARE(int(ran.size()), Due);
    QVERIFY(std::is_sorted(ran.begin(), ran.end()));
}

void QueuesTest::cancelledGroupNeverRuns()
{
    TimerQueue timers;
    const auto t0 = TimerQueue::Clock::now();
    QString ran;
    timers.schedule(t0, TimerGroup::Line, [&] { ran += "line "; });
    timers.schedule(t0, TimerGroup::Demo, [&] { ran += "demo"; });
    timers.cancel(TimerGroup::Line);
    timers.runDue(t0);
    QCOMPARE(ran, QString("demo"));
}

void QueuesTest::timeoutRoundsUp()
{
    TimerQueue timers;
    const auto t0 = TimerQueue::Clock::now();
    QCOMPARE(timers.timeoutMs(t0), -1);
    timers.schedule(t0 + 1500us, TimerGroup::Demo, [] {});
    // Rounding down would wake the loop early and spin until the timer is due.
    QCOMPARE(timers.timeoutMs(t0), 2);
    QCOMPARE(timers.timeoutMs(t0 + 2ms), 0);
}

void QueuesTest::outputNeverCutsALine()
{
    OutputBuffer out(10);
    QVERIFY(out.append("@1 OK\r\n"));
    QVERIFY(!out.append("!Ring\r\n"));
    QCOMPARE(out.size(), std::size_t(7));
    QVERIFY(out.append("!\r\n"));
    QCOMPARE(out.size(), std::size_t(10));
}

void QueuesTest::outputSurvivesPartialWrites()
{
    int fds[2];
    QCOMPARE(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
    QVERIFY(capacity > 0);

    std::string sent;
    for (int i = 0; int(sent.size()) < 3 * capacity; ++i)
        sent += "!event " + std::to_string(i) + "\r\n";
    OutputBuffer out;
    QVERIFY(out.append(sent));

    std::string received;
    char chunk[4096];
    for (int round = 0; round < 1000 && received.size() < sent.size(); ++round) {
        QCOMPARE(out.writeTo(fds[1]), 0); // a full pipe is no failure
        if (round == 0) {
            // Appended behind bytes already half written: they must queue after them.
            QVERIFY(out.append("!tail\r\n"));
            sent += "!tail\r\n";
        }
        ssize_t n;
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
            received.append(chunk, std::size_t(n));
    }
    QVERIFY(out.empty());
    QVERIFY(received == sent);
    close(fds[0]);
    close(fds[1]);
}

QTEST_GUILESS_MAIN(QueuesTest)
#include "tst_queues.moc"
