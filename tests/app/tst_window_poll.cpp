// The window's polling against the scripted library: what it fetches, when
// it stays quiet, which thread calls the library, and how it ends.
#include "ScriptedBench.h"
#include "Unit3.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <thread>

using scripted::raises;
using scripted::returns;

namespace {

// Poller sleep for most tests; several waits below are multiples of it.
constexpr std::chrono::milliseconds ShortPeriod{10};

// Counts getEvent calls in the scripted library's log, whatever their argument.
int eventPolls()
{
    int polls = 0;
    for (const QString &call : scripted::callLog())
        polls += call.startsWith(QLatin1String("getEvent(")) ? 1 : 0;
    return polls;
}

// A window whose poller sleeps briefly.
struct PollingBench : Bench
{
    // period becomes the poller's sleep between passes; closingEndsPromptlyWithFinalizeLast passes
    // ten minutes here.
    explicit PollingBench(std::chrono::milliseconds period = ShortPeriod) : Bench(period) {}
};

} // namespace

// init resets the scripted library before each test, so call counts and scripts start from that
// reset.
class WindowPollTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpTestApplication(); }
    void init() { scripted::reset(); }

    // Two results are scripted for getEvent; after both are shown, three further passes must add
    // nothing, so each is shown once and in script order.
    void eventsAreShownOnceEachInOrder()
    {
        PollingBench bench;
        scripted::script("getEvent", returns(4, "Ring"));
        scripted::script("getEvent", returns(13, "Linha ocupada"));
        connectScripted(bench);
        QTRY_COMPARE(bench.recorder.shown.size(), 2);
        QVERIFY(bench.passes(3));
        QCOMPARE(bench.recorder.shown, QStringList({"notice: Ring", "notice: Linha ocupada"}));
    }

    void theEventWaitIs100ms()
    {
        PollingBench bench;
        connectScripted(bench);
        QTRY_VERIFY(eventPolls() > 0);
        QVERIFY(scripted::callLog().contains(QStringLiteral("getEvent(100)")));
    }

    // An event is shown only when its text holds more than blanks and control characters; a shown
    // text keeps its blanks, and its bytes are read as Windows-1252.
    void textShownOnlyWhenNotBlank_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QStringList>("shown");
        QTest::addRow("blanks show nothing") << QByteArray("   ") << QStringList();
        QTest::addRow("control characters show nothing")
            << QByteArray("\t\r\n\x01\x1f") << QStringList();
        QTest::addRow("positive result with an empty text shows nothing")
            << QByteArray("") << QStringList();
        QTest::addRow("blanks around a text are shown as they came")
            << QByteArray("  Ring ") << QStringList{"notice:   Ring "};
        QTest::addRow("Windows-1252 text is converted")
            << QByteArray("Liga\xe7\xe3o") << QStringList{QStringLiteral("notice: Ligação")};
    }
    void textShownOnlyWhenNotBlank()
    {
        QFETCH(QByteArray, event);
        QFETCH(QStringList, shown);
        PollingBench bench;
        scripted::script("getEvent", returns(1, event));
        connectScripted(bench);
        QTRY_VERIFY(eventPolls() >= 1);
        QVERIFY(bench.passes(2));
        QCOMPARE(bench.recorder.shown, shown);
    }

    void aFailedFetchShowsNothing()
    {
        PollingBench bench;
        // Result 0: the text in the buffer is not to be read.
        scripted::script("getEvent", returns(0, "Ring"));
        // A negative result is not shown either.
        scripted::script("getEvent", returns(-1, "Ring"));
        connectScripted(bench);
        QTRY_VERIFY(eventPolls() >= 2);
        QVERIFY(bench.passes(2));
        QVERIFY(bench.recorder.shown.isEmpty());
    }

    void noPollWhileClosedOrInProgrammingMode_data()
    {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<bool>("programming");
        QTest::addRow("closed") << false << false;
        QTest::addRow("closed, programming mode") << false << true;
        QTest::addRow("connected in programming mode") << true << true;
    }
    // Programming mode is set before any connect, so it must hold polls back from the very first
    // pass.
    void noPollWhileClosedOrInProgrammingMode()
    {
        QFETCH(bool, connect);
        QFETCH(bool, programming);
        PollingBench bench;
        control<QCheckBox>(bench.form(), "CheckBox1")->setChecked(programming);
        if (connect)
            connectScripted(bench);
        QVERIFY(bench.passes(5));
        QCOMPARE(eventPolls(), 0);
    }

    void clearingProgrammingModeBringsPollsBack()
    {
        PollingBench bench;
        auto *box = control<QCheckBox>(bench.form(), "CheckBox1");
        box->setChecked(true);
        connectScripted(bench);
        QVERIFY(bench.passes(3));
        QCOMPARE(eventPolls(), 0);
        box->setChecked(false);
        QTRY_VERIFY(eventPolls() > 0);
    }

    void atMostOneStepAfterSilencing_data()
    {
        QTest::addColumn<bool>("disconnect");
        QTest::addRow("after Desconectar") << true;
        QTest::addRow("after checking Modo Programação") << false;
    }
    // A poll already under way when silencing happens is allowed, hence before + 1.
    void atMostOneStepAfterSilencing()
    {
        QFETCH(bool, disconnect);
        PollingBench bench;
        connectScripted(bench);
        QTRY_VERIFY(eventPolls() > 0);
        if (disconnect) {
            // Scripted so the click takes the disconnect branch and closeCom succeeds.
            scripted::script("isConnected", returns(1));
            scripted::script("closeCom", returns(1));
            click(bench.form(), "Button3");
            QVERIFY(!bench.form().Conectado);
        } else {
            control<QCheckBox>(bench.form(), "CheckBox1")->setChecked(true);
        }
        const int before = eventPolls();
        QVERIFY(bench.passes(5));
        QVERIFY2(eventPolls() <= before + 1, qPrintable(scripted::callLog().join(' ')));
    }

    void aLostConnectionKeepsPolling()
    {
        // Conectado stays true until Desconectar, whatever the library says.
        PollingBench bench;
        connectScripted(bench);
        // From here isConnected reports 0 unless scripted otherwise, yet polls must keep coming.
        scripted::setDefault("isConnected", returns(0));
        const int before = eventPolls();
        QTRY_VERIFY(eventPolls() >= before + 3);
    }

    void theNextPollWaitsForTheNoticeToBeDismissed()
    {
        PollingBench bench;
        scripted::script("getEvent", returns(4, "Ring"));
        int pollsWhileOpen = -1;
        // Runs while the notice box is open and waits ten poll periods, counting any getEvent
        // calls made meanwhile.
        bench.recorder.whileOpen = [&](const QString &) {
            const int atOpen = eventPolls();
            // The box's own loop keeps running; the poller must not.
            QTest::qWait(int(ShortPeriod.count()) * 10);
            pollsWhileOpen = eventPolls() - atOpen;
        };
        connectScripted(bench);
        QTRY_COMPARE(bench.recorder.shown, QStringList{"notice: Ring"});
        QCOMPARE(pollsWhileOpen, 0);
        // Once the box is dismissed, polling resumes.
        QTRY_VERIFY(eventPolls() >= 2);
    }

    // Every recorded call, including those made for the poller, must carry the test thread's id.
    void everyLibraryCallIsOnTheUiThread()
    {
        PollingBench bench;
        scripted::script("getEvent", returns(4, "Ring"));
        connectScripted(bench);
        QTRY_VERIFY(eventPolls() >= 3);
        const std::thread::id ui = std::this_thread::get_id();
        for (const scripted::Call &call : scripted::calls())
            QVERIFY2(call.thread == ui, call.text().toUtf8().constData());
    }

    // An exception from getEvent stops the poller after that one call, and no notice shows it.
    void aFailedStepEndsPollingSilently()
    {
        PollingBench bench;
        scripted::script("getEvent", raises("line gone"));
        connectScripted(bench);
        QTRY_VERIFY(bench.poller().isFinished());
        QCOMPARE(eventPolls(), 1);
        QVERIFY(bench.recorder.shown.isEmpty());

        // The window goes on working.
        scripted::script("isConnected", returns(1));
        click(bench.form(), "Button2");
        QCOMPARE(label(bench.form(), "Label4")->text(), QStringLiteral("Conectado"));
    }

    void closingEndsPromptlyWithFinalizeLast_data()
    {
        QTest::addColumn<bool>("duringNotice");
        QTest::addRow("during a sleep") << false;
        QTest::addRow("during a notice") << true;
    }
    void closingEndsPromptlyWithFinalizeLast()
    {
        QFETCH(bool, duringNotice);
        // Asleep: a period far longer than the test may take, so only a woken
        // poller ends in time.
        PollingBench bench(duringNotice ? ShortPeriod : std::chrono::minutes(10));
        bench.form().show();
        bool closed = false;
        if (duringNotice) {
            scripted::script("getEvent", returns(4, "Ring"));
            bench.recorder.whileOpen = [&](const QString &) {
                bench.form().close();
                closed = true;
            };
            connectScripted(bench);
            QTRY_VERIFY(closed);
        } else {
            connectScripted(bench);
            QTRY_VERIFY(bench.poller().PriorityLowered()); // running, so about to sleep
            bench.form().close();
        }

        QElapsedTimer ending;
        ending.start();
        // Destroying the window must end the poller quickly, even one asleep for ten minutes.
        bench.window.reset();
        QVERIFY2(ending.elapsed() < 5000, "the poller held up the exit");

        const QStringList calls = scripted::callLog();
        // finalize comes once and last, and closing never calls closeCom even though the line is
        // connected.
        QCOMPARE(calls.last(), QStringLiteral("finalize()"));
        QCOMPARE(calls.count(QStringLiteral("finalize()")), 1);
        QVERIFY(!calls.contains(QStringLiteral("closeCom()")));
    }

    // The set-up dialog runs a modal loop inside its library call; no other library call may start
    // during it, although the poller keeps passing.
    void noCallStartsInsideALibraryCall()
    {
        PollingBench bench;
        connectScripted(bench);
        QTRY_VERIFY(eventPolls() > 0);
        // A set-up dialog that stays open a while, as a library's modal one does.
        int callsInside = -1;
        // Returns 0, with a during hook that runs while the call is still in progress.
        scripted::Step dialog = returns(0);
        dialog.during = [&] {
            const qsizetype atEntry = scripted::calls().size();
            QDialog modal;
            QTimer::singleShot(int(ShortPeriod.count()) * 30, &modal, &QDialog::accept);
            modal.exec();
            callsInside = int(scripted::calls().size() - atEntry);
        };
        scripted::script("openSetupDialog", dialog);
        // Taken before the click so the passes made during the modal loop can be counted.
        const unsigned passesBefore = bench.poller().Passes();

        click(bench.form(), "Button1");

        QCOMPARE(callsInside, 0);
        // The poller went round meanwhile, and polls again once the call is over.
        QVERIFY(bench.poller().Passes() > passesBefore + 5);
        const int after = eventPolls();
        QTRY_VERIFY(eventPolls() > after);
    }

    void aStepQueuedBeforeCloseNeverReachesTheLibrary()
    {
        PollingBench bench;
        connectScripted(bench);
        QTRY_VERIFY(eventPolls() > 0);
        const int before = eventPolls();
        // Keep the UI thread busy so the poller's next step is queued, not run,
        // when the window closes; the step then runs after finalize.
        std::this_thread::sleep_for(ShortPeriod * 5);
        bench.form().close();
        // Lets the queued step run now, after finalize; it must not reach getEvent.
        QCoreApplication::processEvents();
        QCOMPARE(eventPolls(), before);
        QCOMPARE(scripted::callLog().last(), QStringLiteral("finalize()"));
    }
};

QTEST_MAIN(WindowPollTest)
#include "tst_window_poll.moc"
