// The fault table: the real library against zentu-sim over a pseudo-terminal,
// under what a technician's bench meets: a cable pulled at any moment, a
// silent or slow device, garbage on the line, floods of events, a port held by
// another program, odd port names, and thousands of opens and closes.
//
// Bounds here are generous, to hold on a loaded machine and still catch a
// call that hangs; the figures themselves are printed.
#include "FileDescriptor.h"
#include "LibraryCalls.h"
#include "PseudoTerminal.h"
#include "SimProcess.h"
#include "TestBounds.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// What a line fault may cost in memory, far below what keeping it would.
constexpr long MemoryBoundKiB = 16 * 1024;

// Under AddressSanitizer freed memory waits in quarantine, so resident memory
// grows whatever the library does; its leak checker judges leaks instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ResidentMemoryShowsLeaks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ResidentMemoryShowsLeaks = false;
#else
constexpr bool ResidentMemoryShowsLeaks = true;
#endif
#else
constexpr bool ResidentMemoryShowsLeaks = true;
#endif

// One call as the tables write it, "operation [argument]"; a raw command
// gets its line end here.
Result run(const QByteArray &written)
{
    const qsizetype space = written.indexOf(' ');
    const QByteArray op = space < 0 ? written : written.left(space);
    const QByteArray arg = space < 0 ? QByteArray() : written.mid(space + 1);
    return call(op, op == "testCom" ? arg + "\r\n" : arg);
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The share of one core this process uses over a second of the bench's
// polling, isConnected and getEvent every 100 ms: near 0 unless something spins.
double pollingCpuShare()
{
    const double cpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < 10; ++i) {
        isConnected();
        run("getEvent 100");
        std::this_thread::sleep_for(100ms); // the bench's own pace, not a wait for anything
    }
    return (cpuSeconds() - cpu) / (double(wall.nsecsElapsed()) / 1e9);
}

// Has the simulator carry out command while call() waits inside the library:
// the simulator is stopped with the command queued, and let go once this
// thread sleeps in poll(). Returns the call's result and how long after the
// release it returned.
Result whileBlocked(SimProcess &sim, const QString &command, const std::function<Result()> &call,
                    qint64 &afterReleaseMs)
{
    const pid_t pid = pid_t(sim.process().processId());
    ::kill(pid, SIGSTOP);
    QDeadlineTimer stopped(CallBoundMs);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidField, name, state;
        stat >> pidField >> name >> state;
        if (state == "T" || stopped.hasExpired())
            break;
        std::this_thread::sleep_for(1ms);
    }
    sim.process().write((command + QLatin1Char('\n')).toUtf8());
    sim.process().waitForBytesWritten(1000);

    const pid_t tid = pid_t(::syscall(SYS_gettid));
    std::atomic<qint64> releasedAt{0};
    QElapsedTimer clock;
    clock.start();
    std::thread releaser([&] {
        // Should the call never wait, it is let go anyway and the row still holds.
        const auto giveUp = std::chrono::steady_clock::now() + 2s;
        while (!waitsInPoll(tid) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        releasedAt = clock.nsecsElapsed();
        ::kill(pid, SIGCONT);
    });
    Result result = call();
    const qint64 returnedAt = clock.nsecsElapsed();
    releaser.join();
    afterReleaseMs = (returnedAt - releasedAt) / 1'000'000;

    // Its answer to the command, so the next command reads its own.
    QDeadlineTimer deadline(5000);
    while (!sim.process().canReadLine() && !deadline.hasExpired())
        sim.process().waitForReadyRead(int(deadline.remainingTime()));
    const QByteArray reply = sim.process().readLine().trimmed();
    if (reply != "ok")
        qWarning("simulator answered %s to %s", reply.constData(), qPrintable(command));
    return result;
}

struct FileTimes
{
    QByteArray contents;
    struct stat st = {};
};

FileTimes fileTimes(const QByteArray &path)
{
    FileTimes times;
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::ReadOnly))
        times.contents = file.readAll();
    stat(path.constData(), &times.st);
    return times;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unplugFailsThePendingCall_data();
    void unplugFailsThePendingCall();
    void silentDeviceFailsWithinBound_data();
    void silentDeviceFailsWithinBound();
    void answerJustLateIsNotTakenByTheNext();
    void garbageLeavesTheNextRequestWorking_data();
    void garbageLeavesTheNextRequestWorking();
    void unendedJunkCostsOneAnswerAtMost();
    void requestCutOffEarlierDoesNotSwallowTheNext();
    void eventsArriveOnceAndInOrder();
    void floodKeepsTheNewestInBoundedMemory();
    void secondProcessIsRefusedWhileFirstWorks();
    void holderKilledFreesThePortAtOnce();
    void namesThatAreNoSerialLine_data();
    void namesThatAreNoSerialLine();
    void killedSimulatorsNameOpensNothing();
    void thousandsOfCyclesLeaveNothingBehind();
    void settingsChangedByAnotherProgram_data();
    void settingsChangedByAnotherProgram();
    void closeLeavesTheTerminalAsFound_data();
    void closeLeavesTheTerminalAsFound();
    void forkedChildDoesNotHoldTheReopen();
    void forkedChildLeavesTheParentsLine_data();
    void forkedChildLeavesTheParentsLine();
    void openComDropsPendingEvents_data();
    void openComDropsPendingEvents();
    void queuedEventsGoFirstUnderAFlood_data();
    void queuedEventsGoFirstUnderAFlood();
    void lateAnswerToAnotherProcessIsNotTaken();
    void babblingDeviceKeepsTheBound_data();
    void babblingDeviceKeepsTheBound();

private:
    std::unique_ptr<SimProcess> sim_;
};

void FaultsTest::init()
{
    openSimulatedLine(sim_);
}

void FaultsTest::cleanup()
{
    closeSimulatedLine(sim_);
}

void FaultsTest::unplugFailsThePendingCall_data()
{
    QTest::addColumn<QStringList>("setup"); // simulator controls first
    QTest::addColumn<QByteArray>("before"); // a library call that must succeed first
    QTest::addColumn<QString>("moment");    // now, with the next request, while it waits
    QTest::addColumn<QByteArray>("call");   // the call that must fail

    QTest::addRow("idle: the next call fails")
        << QStringList() << QByteArray() << "now" << QByteArray("checkConnectionStatus");
    QTest::addRow("mid-request: the cable goes with the request")
        << QStringList() << QByteArray() << "next" << QByteArray("getVersionInfo");
    QTest::addRow("mid-request: while it waits for a muted device")
        << QStringList{"mute on"} << QByteArray() << "waiting" << QByteArray("getVersionInfo");
    QTest::addRow("poll step: while it waits for a begun event line")
        << QStringList{"send !Chamada rec"} << QByteArray() << "waiting"
        << QByteArray("getEvent 1000");
    QTest::addRow("dial: the cable goes with the number")
        << QStringList() << QByteArray() << "next" << QByteArray("dialNumber PPPP1");
    QTest::addRow("dial: while the device dials, no end event comes")
        << QStringList() << QByteArray("dialNumber PPPP1") << "now" << QByteArray("getEvent 100");
}

void FaultsTest::unplugFailsThePendingCall()
{
    QFETCH(QStringList, setup);
    QFETCH(QByteArray, before);
    QFETCH(QString, moment);
    QFETCH(QByteArray, call);

    for (const QString &control : setup)
        QVERIFY(sim_->command(control));
    if (!before.isEmpty())
        QVERIFY(run(before).n > 0);

    QElapsedTimer timer;
    Result result;
    qint64 afterUnplug = -1;
    if (moment == u"waiting") {
        timer.start();
        result = whileBlocked(
            *sim_, QStringLiteral("unplug"), [&] { return run(call); }, afterUnplug);
    } else {
        QVERIFY(sim_->command(moment == u"next" ? QStringLiteral("unplug next")
                                                : QStringLiteral("unplug")));
        timer.start();
        result = run(call);
    }
    const qint64 elapsed = timer.elapsed();
    qInfo("%s failed after %lld ms (%lld ms after the unplug)", call.constData(), elapsed,
          afterUnplug < 0 ? elapsed : afterUnplug);
    QCOMPARE(result.n, 0);
    QCOMPARE(result.text, QByteArray());
    QVERIFY2(elapsed < CallBoundMs, qPrintable(QString::number(elapsed)));
    QVERIFY(!isConnected());
    QVERIFY(!closeCom()); // already closed by the library
    // Dialling ended with the cable: its end event never comes.
    QCOMPARE(run("getEvent 100").n, 0);

    const double share = pollingCpuShare();
    qInfo("CPU over a second of polling the dead line: %.1f%% of one core", share * 100);
    QVERIFY2(share < 0.3, qPrintable(QString::number(share)));

    // A new simulator opens at once.
    sim_ = std::make_unique<SimProcess>();
    QVERIFY(sim_->start(QStringLiteral("COM6")));
    QCOMPARE(openError("COM6"), QByteArray());
    QVERIFY(checkConnectionStatus());
}

void FaultsTest::silentDeviceFailsWithinBound_data()
{
    QTest::addColumn<QString>("fault"); // turned "on", then "off"

    QTest::addRow("never answers") << "mute";
    QTest::addRow("trickles a letter every 100 ms, never a line end") << "trickle";
}

void FaultsTest::silentDeviceFailsWithinBound()
{
    QFETCH(QString, fault);
    QVERIFY(sim_->command(fault + QStringLiteral(" on")));

    QElapsedTimer timer;
    timer.start();
    const double cpu = cpuSeconds();
    Result version = run("getVersionInfo");
    const qint64 requestMs = timer.elapsed();
    const double requestCpuMs = (cpuSeconds() - cpu) * 1000;
    timer.restart();
    Result event = run("getEvent 100");
    const qint64 eventMs = timer.elapsed();
    qInfo("request failed after %lld ms using %.1f ms of CPU; getEvent(100) returned after %lld ms",
          requestMs, requestCpuMs, eventMs);
    QCOMPARE(version.n, 0);
    QCOMPARE(version.text, QByteArray());
    QCOMPARE(event.n, 0);
    QVERIFY2(requestMs < CallBoundMs, qPrintable(QString::number(requestMs)));
    QVERIFY2(eventMs < CallBoundMs, qPrintable(QString::number(eventMs)));
    // Waiting, not spinning, while bytes trickle in.
    QVERIFY2(requestCpuMs < 0.3 * double(requestMs), qPrintable(QString::number(requestCpuMs)));
    QVERIFY(isConnected()); // silent is not dead

    // A trickle leaves its half line unended; the device ends it before its next line.
    QVERIFY(sim_->command(fault + QStringLiteral(" off")));
    QCOMPARE(run("getVersionInfo").text, QByteArray("2.1.0"));
    QVERIFY(sim_->command(QStringLiteral("event fim")));
    QCOMPARE(nextEvent(), QByteArray("fim"));
}

void FaultsTest::answerJustLateIsNotTakenByTheNext()
{
    // The answer comes 10 ms after its request gave up, while the next one waits.
    QVERIFY(sim_->command(QStringLiteral("delay %1").arg(AnswerDeadlineMs + 10)));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(run("getVersionInfo").n, 0);
    qInfo("late request failed after %lld ms", timer.elapsed());
    QVERIFY(sim_->command(QStringLiteral("delay 0")));
    // The device answers in order: the stale "2.1.0" first, then the level.
    QCOMPARE(run("getRXLevel").text, QByteArray("4"));
    QCOMPARE(run("getRXMode").text, QByteArray("1"));
}

void FaultsTest::garbageLeavesTheNextRequestWorking_data()
{
    QTest::addColumn<QStringList>("controls");

    QTest::addRow("NUL bytes") << QStringList{"send \\x00\\x00\\x00"};
    QTest::addRow("0xFF bytes ended by a lone CR") << QStringList{"send \\xff\\xfe\\xff\\r"};
    QTest::addRow("lone CRs") << QStringList{"send \\r\\r\\r"};
    QTest::addRow("lone LFs") << QStringList{"send \\n\\n\\n"};
    QTest::addRow("clear-screen escape ended by a lone LF") << QStringList{"send \\x1b[2J\\n"};
    QTest::addRow("window-title escape ended by BEL and CR LF")
        << QStringList{"send \\x1b]0;title\\x07\\r\\n"};
    QTest::addRow("a line like an answer whose tag is no number")
        << QStringList{"send @9x OK 6.6.6\\r\\n"};
    QTest::addRow("the simulator's garbage, all of it") << QStringList{"garbage"};
    QTest::addRow("1 MiB line with no end") << QStringList{"babble 1048576"};
    QTest::addRow("half line a trickle left") << QStringList{"trickle on", "trickle off"};
}

void FaultsTest::garbageLeavesTheNextRequestWorking()
{
    QFETCH(QStringList, controls);
    const long before = residentKiB();
    for (const QString &control : controls)
        QVERIFY(sim_->command(control));

    QElapsedTimer timer;
    timer.start();
    Result version = run("getVersionInfo");
    const qint64 requestMs = timer.elapsed();
    QCOMPARE(version.text, QByteArray("2.1.0"));
    QCOMPARE(version.n, 5);
    // The longest answer, cut to the buffer.
    Result raw = run("testCom ATI");
    QCOMPARE(raw.text, QByteArray("ZENTU-SIM"));
    QCOMPARE(raw.n, ZENTU_TEXT_MAX);
    // The garbage made no event; the next event arrives whole.
    QVERIFY(sim_->command(QStringLiteral("event fim")));
    QCOMPARE(nextEvent(), QByteArray("fim"));
    QCOMPARE(run("getEvent 0").n, 0);

    const long growth = residentKiB() - before;
    qInfo("next request answered after %lld ms; resident memory grew by %ld KiB", requestMs,
          growth);
    QVERIFY2(growth < MemoryBoundKiB, qPrintable(QString::number(growth)));
}

void FaultsTest::unendedJunkCostsOneAnswerAtMost()
{
    // A device that leaves junk unended and does not end it before its next
    // line breaks the protocol; the answer that ends the junk is lost with
    // it, but no more than that.
    QVERIFY(sim_->command(QStringLiteral("send \\xff\\x1b[2J")));
    const bool first = run("getVersionInfo").n > 0;
    qInfo("the request right after unended junk %s", first ? "was answered" : "was lost");
    QCOMPARE(run("getRXLevel").text, QByteArray("4"));
    QCOMPARE(run("getId").text, QByteArray("001"));
}

void FaultsTest::requestCutOffEarlierDoesNotSwallowTheNext()
{
    // A request cut off by its write deadline leaves the device holding a half
    // line. Played here by writing one to the terminal beside the library.
    const zentu::FileDescriptor fd(
        ::open(sim_->ttyPath().toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    QVERIFY2(fd, strerror(errno));
    const char half[] = "@77 VE";
    QCOMPARE(::write(fd.get(), half, sizeof half - 1), ssize_t(sizeof half - 1));

    QCOMPARE(run("getVersionInfo").text, QByteArray("2.1.0"));
}

void FaultsTest::eventsArriveOnceAndInOrder()
{
    QVERIFY(sim_->command(QStringLiteral("event before 1")));
    QVERIFY(sim_->command(QStringLiteral("event before 2")));
    // Inside an answer's wait: the device sends an event just before it.
    QVERIFY(sim_->command(QStringLiteral("chatter on")));
    QCOMPARE(run("getVersionInfo").text, QByteArray("2.1.0"));
    QVERIFY(sim_->command(QStringLiteral("chatter off")));
    QVERIFY(sim_->command(QStringLiteral("event after")));
    // Between a late answer and the request that must not take it.
    QVERIFY(sim_->command(QStringLiteral("delay %1").arg(AnswerDeadlineMs + 50)));
    QCOMPARE(run("getRXLevel").n, 0);
    QVERIFY(sim_->command(QStringLiteral("event around a late answer")));
    QVERIFY(sim_->command(QStringLiteral("delay 0")));
    QCOMPARE(run("getRXMode").text, QByteArray("1"));
    QVERIFY(sim_->command(QStringLiteral("flood 3")));
    QCOMPARE(run("getId").text, QByteArray("001"));
    QVERIFY(sim_->command(QStringLiteral("event last")));

    const QList<QByteArray> expected{
        "before 1", "before 2", "chatter 1", "after", "around a late answer",
        "flood 1",  "flood 2",  "flood 3",   "last"};
    QList<QByteArray> events;
    while (events.size() < expected.size()) {
        QByteArray event = nextEvent();
        if (event.isEmpty())
            break;
        events << event;
    }
    QCOMPARE(events, expected);
    QCOMPARE(run("getEvent 100").n, 0);
}

void FaultsTest::floodKeepsTheNewestInBoundedMemory()
{
    const long before = residentKiB();
    QVERIFY(sim_->command(QStringLiteral("flood 10000")));
    // An answer goes out after the whole flood: once one is taken, all of it is in.
    QElapsedTimer timer;
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(checkConnectionStatus(), 10000);
    const qint64 absorbMs = timer.elapsed();
    const long growth = residentKiB() - before;

    QList<QByteArray> events;
    Result event;
    while ((event = run("getEvent 0")).n > 0)
        events << event.text;
    qInfo("10000 events taken in %lld ms, %lld kept; resident memory grew by %ld KiB", absorbMs,
          qint64(events.size()), growth);
    // The queue's documented bound: the newest 256, oldest first.
    QCOMPARE(events.size(), 256);
    QCOMPARE(events.first(), QByteArray("flood 9745"));
    QCOMPARE(events.last(), QByteArray("flood 10000"));
    for (int i = 1; i < events.size(); ++i)
        QCOMPARE(events[i], QByteArray("flood ") + QByteArray::number(9745 + i));
    QVERIFY2(growth < MemoryBoundKiB, qPrintable(QString::number(growth)));
}

void FaultsTest::secondProcessIsRefusedWhileFirstWorks()
{
    for (const QByteArray &name : {QByteArray("COM6"), sim_->ttyPath().toLocal8Bit()}) {
        QProcess probe;
        probe.start(QStringLiteral(ZENTU_OPEN_PROBE), {QString::fromLocal8Bit(name)});
        QVERIFY(probe.waitForFinished(5000));
        QCOMPARE(probe.readAllStandardOutput(), QByteArray("Ocupada\n"));
        QVERIFY(checkConnectionStatus());
        QCOMPARE(run("getVersionInfo").text, QByteArray("2.1.0"));
    }
}

void FaultsTest::holderKilledFreesThePortAtOnce()
{
    QVERIFY(closeCom());
    QProcess holder;
    holder.start(QStringLiteral(ZENTU_OPEN_PROBE),
                 {QStringLiteral("--hold"), QStringLiteral("COM6")});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine(), QByteArray("\n"));
    QCOMPARE(openError("COM6"), QByteArray("Ocupada"));

    holder.kill(); // SIGKILL: it releases nothing itself
    QVERIFY(holder.waitForFinished(5000));
    // The simulator keeps its terminal open: an exclusive flag the holder set
    // would stay, and refuse every later opener but root.
    const zentu::FileDescriptor fd(::open(sim_->ttyPath().toLocal8Bit().constData(),
                                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY2(fd, strerror(errno));
    int exclusive = -1;
    QCOMPARE(ioctl(fd.get(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(openError("COM6"), QByteArray());
    qInfo("opened %lld ms after the holder died", timer.elapsed());
    QVERIFY(checkConnectionStatus());
}

void FaultsTest::namesThatAreNoSerialLine_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("error");

    QTest::addRow("empty") << "" << QByteArray("Nome inv.");
    QTest::addRow("300 characters") << "long" << QByteArray("Nome inv.");
    QTest::addRow("missing path") << "missing" << QByteArray("Ausente");
    QTest::addRow("missing bare name") << "zentu-nada" << QByteArray("Ausente");
    QTest::addRow("/etc/passwd") << "/etc/passwd" << NotTty;
    QTest::addRow("temporary regular file, left untouched") << "file" << NotTty;
    QTest::addRow("directory") << "directory" << NotTty;
    QTest::addRow("FIFO, answered at once") << "fifo" << NotTty;
    QTest::addRow("/dev/zero") << "/dev/zero" << NotTty;
    QTest::addRow("/dev/null") << "/dev/null" << NotTty;
    QTest::addRow("name with .. to a terminal") << "dotdot" << QByteArray("Nome inv.");
    QTest::addRow("name with .. to a temporary file") << "dotdot-file" << QByteArray("Nome inv.");
    QTest::addRow("name with a newline") << "newline" << QByteArray("Nome inv.");
    QTest::addRow("symlink to a pseudo-terminal opens it") << "symlink" << QByteArray();
}

void FaultsTest::namesThatAreNoSerialLine()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, error);
    QVERIFY(closeCom());

    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("port")).toLocal8Bit();
    QByteArray port = kind.toLocal8Bit();
    zentu::FileDescriptor fifoReader;
    if (kind == u"long") {
        port = QByteArray(300, 'a');
    } else if (kind == u"missing") {
        port = path;
    } else if (kind == u"file") {
        QFile file(QString::fromLocal8Bit(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("do not touch\n");
        file.close();
        port = path;
    } else if (kind == u"directory") {
        port = dir.path().toLocal8Bit();
    } else if (kind == u"fifo") {
        QVERIFY(mkfifo(path.constData(), 0600) == 0);
        // A reader of our own, so that any byte written would show.
        fifoReader.reset(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        QVERIFY(fifoReader);
        port = path;
    } else if (kind == u"dotdot") {
        port = "/dev/../" + sim_->ttyPath().toLocal8Bit().mid(5);
    } else if (kind == u"dotdot-file") {
        port = dir.path().toLocal8Bit() + "/../port";
    } else if (kind == u"newline") {
        port = "COM6\n";
    } else if (kind == u"symlink") {
        QVERIFY(QFile::link(sim_->ttyPath(), QString::fromLocal8Bit(path)));
        port = path;
    }
    const bool isFile = kind == u"file" || kind == u"/etc/passwd";
    const FileTimes before = isFile ? fileTimes(port) : FileTimes{};

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(openError(port.constData()), error);
    const qint64 elapsed = timer.elapsed();
    qInfo("answered in %lld ms", elapsed);
    QVERIFY2(elapsed < CallBoundMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(bool(isConnected()), error.isEmpty());
    if (error.isEmpty())
        QVERIFY(checkConnectionStatus());

    if (isFile) {
        const FileTimes after = fileTimes(port);
        QCOMPARE(after.contents, before.contents);
        QCOMPARE(after.st.st_size, before.st.st_size);
        QVERIFY(sameTime(after.st.st_mtim, before.st.st_mtim));
        QVERIFY(sameTime(after.st.st_ctim, before.st.st_ctim));
    }
    if (fifoReader) {
        char byte;
        QVERIFY(::read(fifoReader.get(), &byte, 1) <= 0);
    }
}

void FaultsTest::killedSimulatorsNameOpensNothing()
{
    QVERIFY(closeCom());
    sim_->stop(true); // SIGKILL: its link stays behind
    const QString link = sim_->portDirectory() + QStringLiteral("/COM6");
    QVERIFY(QFileInfo(link).isSymLink());

    // The kernel may give the dead simulator's terminal number to someone
    // else's terminal; played here by pointing the leftover link at one.
    PseudoTerminal stranger;
    QVERIFY(stranger.isValid());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QString::fromLocal8Bit(stranger.path()), link));

    const QByteArray error = openError("COM6");
    QVERIFY2(!error.isEmpty(), "opened someone else's terminal");
    QVERIFY(!isConnected());
    QVERIFY(!stranger.received());
}

void FaultsTest::thousandsOfCyclesLeaveNothingBehind()
{
    QVERIFY(closeCom());
    sim_.reset();
    // Its log would be a quarter of a million lines.
    SimProcess quiet;
    quiet.process().setProcessChannelMode(QProcess::SeparateChannels);
    quiet.process().setStandardErrorFile(QProcess::nullDevice());
    QVERIFY(quiet.start(QStringLiteral("COM6")));

    int failedOpens = 0;
    int failedChecks = 0;
    auto cycle = [&] {
        LentBuffer text(ZENTU_TEXT_SIZE);
        LentBuffer event(ZENTU_EVENT_SIZE);
        if (openCom(text.get(), "COM6") != 0)
            ++failedOpens;
        isConnected();
        if (!checkConnectionStatus())
            ++failedChecks;
        getVersionInfo(text.get());
        getOnHook();
        getRXLevel(text.get());
        setRXLevel(4);
        getRXMode(text.get());
        setRXMode(1);
        getId(text.get());
        setId("001");
        dialNumber("1");
        testCom(text.get(), "AT\r\n");
        getEvent(event.get(), 100);
        openSetupDialog(text.get()); // no widgets here: refused at once
        closeCom();
    };

    const int descriptors = openDescriptors();
    for (int i = 0; i < 200; ++i) // the allocator settles first
        cycle();
    const long memory = residentKiB();
    constexpr int Cycles = 10'000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Cycles; ++i)
        cycle();
    const qint64 elapsed = timer.elapsed();
    const long growth = residentKiB() - memory;
    qInfo("%d cycles of open, 14 operations and close in %lld ms; descriptors %d -> %d; "
          "resident memory grew by %ld KiB",
          Cycles, elapsed, descriptors, openDescriptors(), growth);
    QCOMPARE(failedOpens, 0);
    QCOMPARE(failedChecks, 0);
    QCOMPARE(openDescriptors(), descriptors);
    if (ResidentMemoryShowsLeaks)
        QVERIFY2(growth < 4096, qPrintable(QString::number(growth)));
}

void FaultsTest::settingsChangedByAnotherProgram_data()
{
    QTest::addColumn<QString>("change"); // what another program of the user sets
    QTest::addColumn<QString>("then");   // what the simulator sends next

    QTest::addRow("min 0: a read of nothing after an event is no end of file") << "min 0"
                                                                               << "event fim";
    QTest::addRow("XON/XOFF on, then the device lets out an XOFF byte") << "ixon"
                                                                        << "send \\x13";
}

void FaultsTest::settingsChangedByAnotherProgram()
{
    QFETCH(QString, change);
    QFETCH(QString, then);
    // Allowed: a pseudo-terminal gets no TIOCEXCL, and its permissions are the user's.
    {
        const zentu::FileDescriptor other(::open(sim_->ttyPath().toLocal8Bit().constData(),
                                                 O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        QVERIFY(other);
        termios tio{};
        QCOMPARE(tcgetattr(other.get(), &tio), 0);
        if (change == u"min 0")
            tio.c_cc[VMIN] = 0;
        else
            tio.c_iflag |= IXON;
        QCOMPARE(tcsetattr(other.get(), TCSANOW, &tio), 0);
    }
    QVERIFY(sim_->command(then));

    if (then.startsWith(u"event"))
        QCOMPARE(nextEvent(), QByteArray("fim"));
    QVERIFY(isConnected());
    QVERIFY(checkConnectionStatus());
    QCOMPARE(run("getVersionInfo").text, QByteArray("2.1.0"));
}

void FaultsTest::closeLeavesTheTerminalAsFound_data()
{
    QTest::addColumn<QString>("found");

    QTest::addRow("a cooked terminal at 9600 baud gets its settings back") << "cooked";
    QTest::addRow("another program's exclusive hold stays, though root opens past it")
        << "exclusive";
}

void FaultsTest::closeLeavesTheTerminalAsFound()
{
    QFETCH(QString, found);
    QVERIFY(closeCom());
    if (found == u"exclusive" && geteuid() != 0)
        QSKIP("only root opens a terminal another program holds exclusively");

    // The test is the other program: it holds the terminal and set it up.
    PseudoTerminal terminal(PseudoTerminal::Slave::HeldRaw);
    QVERIFY(terminal.isValid());
    termios before{};
    QCOMPARE(tcgetattr(terminal.slave(), &before), 0);
    if (found == u"cooked") {
        before.c_iflag |= ICRNL | IXON;
        before.c_oflag |= OPOST | ONLCR;
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_cc[VMIN] = 4;
        cfsetspeed(&before, B9600);
        QCOMPARE(tcsetattr(terminal.slave(), TCSANOW, &before), 0);
        QCOMPARE(tcgetattr(terminal.slave(), &before), 0);
    } else {
        QCOMPARE(ioctl(terminal.slave(), TIOCEXCL), 0);
    }

    QCOMPARE(openError(terminal.path().constData()), QByteArray());
    QVERIFY(closeCom());

    termios after{};
    QCOMPARE(tcgetattr(terminal.slave(), &after), 0);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_cc[VMIN], before.c_cc[VMIN]);
    QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
    int exclusive = -1;
    QCOMPARE(ioctl(terminal.slave(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, found == u"exclusive" ? 1 : 0);
}

void FaultsTest::forkedChildDoesNotHoldTheReopen()
{
    // A child forked without exec shares the line's open file, and its lock.
    int gate[2];
    QCOMPARE(pipe2(gate, O_CLOEXEC), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(gate[1]);
        char byte;
        (void)!::read(gate[0], &byte, 1); // until the parent lets go
        _exit(0);
    }
    ::close(gate[0]);
    zentu::FileDescriptor release(gate[1]);

    QVERIFY(closeCom());
    QCOMPARE(openError("COM6"), QByteArray());
    QVERIFY(checkConnectionStatus());

    release.reset();
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
}

void FaultsTest::forkedChildLeavesTheParentsLine_data()
{
    QTest::addColumn<QString>("end"); // how the child forked without exec ends

    QTest::addRow("exit(), which runs the library's exit handler") << "exit";
    QTest::addRow("finalize()") << "finalize";
    QTest::addRow("closeCom()") << "closeCom";
}

void FaultsTest::forkedChildLeavesTheParentsLine()
{
    QFETCH(QString, end);
    QVERIFY(closeCom());
    // A cooked terminal, so that settings put back by the child would show.
    PseudoTerminal terminal(PseudoTerminal::Slave::HeldRaw);
    QVERIFY(terminal.isValid());
    termios cooked{};
    QCOMPARE(tcgetattr(terminal.slave(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    QCOMPARE(tcsetattr(terminal.slave(), TCSANOW, &cooked), 0);
    const QString path = QString::fromLocal8Bit(terminal.path());

    // A host of its own (a test process has threads a child could not exit
    // cleanly with) opens the line and forks the child that ends so.
    QProcess host;
    host.start(QStringLiteral(ZENTU_OPEN_PROBE), {QStringLiteral("--fork"), end, path});
    while (!host.canReadLine() && host.waitForReadyRead(5000)) {
    }
    QCOMPARE(host.readLine(), QByteArray("connected\n")); // after its child ended

    // The parent's line: still locked, still raw.
    QProcess probe;
    probe.start(QStringLiteral(ZENTU_OPEN_PROBE), {path});
    QVERIFY(probe.waitForFinished(5000));
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("Ocupada\n"));
    termios now{};
    QCOMPARE(tcgetattr(terminal.slave(), &now), 0);
    QCOMPARE(now.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));

    // The parent's own end still puts the settings back.
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(5000));
    QCOMPARE(tcgetattr(terminal.slave(), &now), 0);
    QCOMPARE(now.c_lflag & (ICANON | ECHO | ISIG), ICANON | ECHO | ISIG);
}

void FaultsTest::openComDropsPendingEvents_data()
{
    QTest::addColumn<bool>("unplug");  // the line dies, and the call notices, first
    QTest::addColumn<QString>("port"); // "tty": the simulator's terminal
    QTest::addColumn<QByteArray>("error");

    QTest::addRow("dead line, its terminal gone: Ausente")
        << true << "tty" << QByteArray("Ausente");
    QTest::addRow("dead line, a bad name") << true << "" << QByteArray("Nome inv.");
    QTest::addRow("live line: already open") << false << "tty" << QByteArray("J\xe1 aberta");
}

void FaultsTest::openComDropsPendingEvents()
{
    QFETCH(bool, unplug);
    QFETCH(QString, port);
    QFETCH(QByteArray, error);
    const QByteArray tty = sim_->ttyPath().toLocal8Bit();
    QVERIFY(sim_->command(QStringLiteral("event stale")));
    QVERIFY(checkConnectionStatus()); // the event comes before the answer: it is queued
    if (unplug) {
        QVERIFY(sim_->command(QStringLiteral("unplug")));
        QVERIFY(!isConnected());
    }
    QCOMPARE(openError(port == u"tty" ? tty.constData() : port.toLocal8Bit().constData()), error);
    QCOMPARE(run("getEvent 0").text, QByteArray());
}

void FaultsTest::queuedEventsGoFirstUnderAFlood_data()
{
    QTest::addColumn<int>("queued"); // events queued before the flood
    QTest::addColumn<bool>("traced");

    QTest::addRow("three queued") << 3 << false;
    QTest::addRow("three queued, with the line trace on") << 3 << true;
    QTest::addRow("none queued: an event of the flood, at once") << 0 << false;
}

void FaultsTest::queuedEventsGoFirstUnderAFlood()
{
    QFETCH(int, queued);
    QFETCH(bool, traced);
    QTemporaryDir dir;
    if (traced) {
        QVERIFY(closeCom());
        qputenv("ZENTU_TRACE", dir.filePath(QStringLiteral("trace")).toLocal8Bit());
        const QByteArray error = openError("COM6");
        qunsetenv("ZENTU_TRACE");
        QCOMPARE(error, QByteArray());
    }
    for (int i = 1; i <= queued; ++i)
        QVERIFY(sim_->command(QStringLiteral("event queued %1").arg(i)));
    QVERIFY(checkConnectionStatus());
    QVERIFY(sim_->command(QStringLiteral("flood 250000")));

    for (int i = 1; i <= std::max(queued, 1); ++i) {
        QElapsedTimer timer;
        timer.start();
        const Result event = run("getEvent 3000");
        const qint64 ms = timer.elapsed();
        qInfo("getEvent(3000) under a flood handed out \"%s\" after %lld ms",
              event.text.constData(), ms);
        if (queued > 0)
            QCOMPARE(event.text, QByteArray("queued ") + QByteArray::number(i));
        else
            QVERIFY(event.text.startsWith("flood "));
        QVERIFY2(ms < CallBoundMs, qPrintable(QString::number(ms)));
    }
}

void FaultsTest::lateAnswerToAnotherProcessIsNotTaken()
{
    QVERIFY(closeCom());
    // The other process gives up on its request, ends, and its answer comes
    // while this process waits for its own first one.
    QVERIFY(sim_->command(QStringLiteral("delay %1").arg(AnswerDeadlineMs + 150)));
    QProcess other;
    other.start(QStringLiteral(ZENTU_OPEN_PROBE),
                {QStringLiteral("--ask"), QStringLiteral("COM6")});
    QVERIFY(other.waitForFinished(5000));
    QCOMPARE(other.readAllStandardOutput(), QByteArray("0 \n"));

    QCOMPARE(openError("COM6"), QByteArray());
    const Result level = run("getRXLevel");
    QVERIFY2(level.text != "001", "took the other process's id for the level");
    QCOMPARE(level.n, 0); // its own answer is late too
    QVERIFY(sim_->command(QStringLiteral("delay 0")));
    QCOMPARE(run("getRXLevel").text, QByteArray("4"));
}

void FaultsTest::babblingDeviceKeepsTheBound_data()
{
    QTest::addColumn<QString>("fault");

    QTest::addRow("4 MiB without a line end") << "babble 4194304";
    QTest::addRow("250000 events without pause") << "flood 250000";
}

void FaultsTest::babblingDeviceKeepsTheBound()
{
    QFETCH(QString, fault);
    // An event already queued, for getEvent to hand out.
    QVERIFY(sim_->command(QStringLiteral("chatter on")));
    QVERIFY(checkConnectionStatus());
    QVERIFY(sim_->command(QStringLiteral("chatter off")));
    QVERIFY(sim_->command(fault));

    QElapsedTimer timer;
    timer.start();
    checkConnectionStatus();
    const qint64 checkMs = timer.elapsed();
    timer.restart();
    const Result event = run("getEvent 100");
    const qint64 eventMs = timer.elapsed();
    timer.restart();
    isConnected();
    const qint64 connectedMs = timer.elapsed();
    qInfo("while the device writes: checkConnectionStatus %lld ms, getEvent(100) with an event "
          "queued %lld ms, isConnected %lld ms",
          checkMs, eventMs, connectedMs);
    QVERIFY(event.n > 0);
    for (qint64 ms : {checkMs, eventMs, connectedMs})
        QVERIFY2(ms < CallBoundMs, qPrintable(QString::number(ms)));
}

QTEST_GUILESS_MAIN(FaultsTest)
#include "tst_faults.moc"
