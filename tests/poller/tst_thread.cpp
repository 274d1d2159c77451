// The poller on its own, against a stand-in for the window: when it runs a
// step, on which thread, at what priority, and how it ends.
#include "PollTarget.h"
#include "PollerTesting.h"
#include "Unit3.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds ShortPeriod{10};

// Hands out queued event texts and records what the poller asks of it.
class Target : public PollTarget
{
public:
    std::atomic<bool> wanted{true};
    bool callInProgress = false;
    mutable std::atomic<pid_t> pollerTid{0};
    QStringList events;        // handed out in order, then nothing
    QStringList shown;         // MostraMensagem's texts
    int fetches = 0;           // LocalCheckZentu calls
    bool throwOnFetch = false; // LocalCheckZentu raises a failure
    std::function<void()> whileShown;
    QList<std::thread::id> stepThreads;

    bool WantsEvents() const override
    {
        pollerTid = gettid();
        return wanted;
    }

    bool LibraryCallInProgress() const override { return callInProgress; }

    void LocalCheckZentu(int, QString &text) override
    {
        ++fetches;
        stepThreads << std::this_thread::get_id();
        if (throwOnFetch)
            throw std::runtime_error("line gone");
        text = events.isEmpty() ? QString() : events.takeFirst();
    }

    void MostraMensagem(const QString &text) override
    {
        shown << text;
        if (whileShown)
            whileShown();
    }
};

// The nice value of one of this process's threads, as the kernel has it.
std::optional<int> niceOf(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // nice is field 19 of the line; the state, field 3, comes first here.
    if (fields.size() <= 16)
        return std::nullopt;
    bool ok = false;
    const int nice = fields[16].toInt(&ok);
    return ok ? std::optional<int>(nice) : std::nullopt;
}

} // namespace

class PollerThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void priorityIsOneStepBelowNormal()
    {
        const std::optional<int> normal = niceOf(gettid());
        QVERIFY(normal);
        if (*normal >= 19)
            QSKIP("already at the lowest priority");
        Target target;
        ZENTUThread poller(target, ShortPeriod);
        poller.start();
        QTRY_VERIFY(target.pollerTid != 0);
        QCOMPARE(niceOf(target.pollerTid), std::optional<int>(*normal + 1));
        // The UI thread keeps its own.
        QCOMPARE(niceOf(gettid()), normal);
    }

    void nothingRunsUntilStarted()
    {
        Target target;
        target.events = {"Ring"};
        ZENTUThread poller(target, ShortPeriod);
        QCoreApplication::processEvents();
        QVERIFY(!poller.isRunning());
        QCOMPARE(target.pollerTid, pid_t(0));
        poller.start();
        QTRY_COMPARE(target.shown, QStringList{"Ring"});
    }

    void stepsRunOnTheUiThreadAndShowNonBlankTexts()
    {
        Target target;
        target.events = {"Ring", " \t\r\n", "", "  Linha ocupada "};
        ZENTUThread poller(target, ShortPeriod);
        poller.start();
        QTRY_VERIFY(target.fetches >= 5);
        QCOMPARE(target.shown, (QStringList{"Ring", "  Linha ocupada "}));
        for (const std::thread::id id : target.stepThreads)
            QVERIFY(id == std::this_thread::get_id());
    }

    void noStepUntilAllowed_data()
    {
        QTest::addColumn<bool>("unwanted");
        QTest::addColumn<bool>("callInProgress");
        QTest::addRow("not wanted") << true << false;
        QTest::addRow("a library call in progress") << false << true;
    }
    void noStepUntilAllowed()
    {
        QFETCH(bool, unwanted);
        QFETCH(bool, callInProgress);
        Target target;
        target.wanted = !unwanted;
        target.callInProgress = callInProgress;
        ZENTUThread poller(target, ShortPeriod);
        poller.start();
        QVERIFY(passes(poller, 5));
        QCOMPARE(target.fetches, 0);
        target.wanted = true;
        target.callInProgress = false;
        QTRY_VERIFY(target.fetches > 0);
    }

    void theNextStepWaitsForTheOneBefore()
    {
        Target target;
        target.events = {"Ring"};
        int fetchesWhileShown = -1;
        target.whileShown = [&] {
            const int atOpen = target.fetches;
            // A notice's own loop keeps the UI thread running; the poller must wait.
            QTest::qWait(int(ShortPeriod.count()) * 10);
            fetchesWhileShown = target.fetches - atOpen;
        };
        ZENTUThread poller(target, ShortPeriod);
        poller.start();
        QTRY_COMPARE(target.shown, QStringList{"Ring"});
        QCOMPARE(fetchesWhileShown, 0);
        QTRY_VERIFY(target.fetches >= 2);
    }

    void aFailedStepEndsTheLoop()
    {
        Target target;
        target.throwOnFetch = true;
        ZENTUThread poller(target, ShortPeriod);
        poller.start();
        QTRY_VERIFY(poller.isFinished());
        QCOMPARE(target.fetches, 1);
        QVERIFY(target.shown.isEmpty());
    }

    void stopWakesAPoller_data()
    {
        QTest::addColumn<bool>("duringStep");
        QTest::addRow("asleep") << false;
        QTest::addRow("waiting on its step") << true;
    }
    void stopWakesAPoller()
    {
        QFETCH(bool, duringStep);
        Target target;
        // A period far longer than the test may take: only a woken poller ends in time.
        auto poller = std::make_unique<ZENTUThread>(target, std::chrono::minutes(10));
        poller->start();
        if (duringStep) {
            target.events = {"Ring"};
            bool stopped = false;
            target.whileShown = [&] {
                poller->Stop();
                stopped = true;
            };
            QTRY_VERIFY(stopped);
        } else {
            QTRY_VERIFY(target.pollerTid != 0);
            QTRY_VERIFY(target.fetches == 1); // the first step is done: asleep now
            poller->Stop();
        }
        QElapsedTimer ending;
        ending.start();
        QVERIFY(poller->wait(5000));
        QVERIFY2(ending.elapsed() < 5000, "the poller did not wake");
    }

    void aStepQueuedBeforeStopNeverRuns()
    {
        Target target;
        ZENTUThread poller(target, ShortPeriod);
        poller.start();
        QTRY_VERIFY(target.fetches > 0);
        const int before = target.fetches;
        // Keep the UI thread busy so the next step is queued, not run, at Stop.
        std::this_thread::sleep_for(ShortPeriod * 5);
        poller.Stop();
        QCoreApplication::processEvents();
        QCOMPARE(target.fetches, before);
    }
};

QTEST_GUILESS_MAIN(PollerThreadTest)
#include "tst_thread.moc"
