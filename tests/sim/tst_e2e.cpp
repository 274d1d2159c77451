// The real zentu-sim binary, driven through its control input and its tty the
// way the library drives it.
#include "FileDescriptor.h"
#include "LineSplitter.h"
#include "PseudoTerminal.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::string_view_literals;

namespace {

// The host end of the line, opened raw and non-blocking as the library does.
class HostLine
{
public:
    HostLine() = default;
    explicit HostLine(const QString &path) { open(path); }

    bool open(const QString &path)
    {
        fd_.reset(::open(QFile::encodeName(path).constData(),
                         O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        termios tio{};
        if (fd_ && tcgetattr(fd_.get(), &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd_.get(), TCSANOW, &tio);
        }
        return isOpen();
    }

    bool isOpen() const { return fd_.isOpen(); }

    bool writeLine(const QByteArray &line)
    {
        const QByteArray bytes = line + "\r\n";
        return ::write(fd_.get(), bytes.constData(), bytes.size()) == bytes.size();
    }

    // All of bytes, as fast as the device takes them.
    bool writeAll(QByteArrayView bytes, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!bytes.isEmpty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), std::size_t(bytes.size()));
            if (n > 0) {
                bytes = bytes.sliced(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd p{fd_.get(), POLLOUT, 0};
            if (poll(&p, 1, int(deadline.remainingTime())) <= 0)
                return false;
        }
        return true;
    }

    // The next line from the device; empty when none comes in time.
    QByteArray readLine(int timeoutMs = 3000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (lines_.empty() && !deadline.hasExpired()) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (poll(&p, 1, int(deadline.remainingTime())) <= 0 || !(p.revents & POLLIN))
                break;
            char bytes[512];
            ssize_t n = ::read(fd_.get(), bytes, sizeof bytes);
            if (n <= 0)
                break;
            for (std::string &line : splitter_.feed({bytes, std::size_t(n)}))
                lines_.push_back(QByteArray::fromStdString(line));
        }
        if (lines_.empty())
            return {};
        QByteArray line = lines_.front();
        lines_.pop_front();
        return line;
    }

    // Raw bytes, for faults that are no lines. Not mixed with readLine in one
    // test: each keeps what it read beyond its need to itself.
    // Exactly count bytes, or fewer when they do not come in time.
    QByteArray readBytes(qsizetype count, int timeoutMs = 3000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (raw_.size() < count && fill(deadline)) {
        }
        const QByteArray bytes = raw_.left(count);
        raw_.remove(0, bytes.size());
        return bytes;
    }

    // Everything up to and including the first end; empty when it does not come.
    QByteArray readUntil(const QByteArray &end, int timeoutMs = 3000)
    {
        QDeadlineTimer deadline(timeoutMs);
        qsizetype at = -1;
        while ((at = raw_.indexOf(end)) < 0 && fill(deadline)) {
        }
        if (at < 0)
            return {};
        const QByteArray bytes = raw_.left(at + end.size());
        raw_.remove(0, bytes.size());
        return bytes;
    }

    // True once the line shows a pulled cable: hang-up, then EOF or EIO on read.
    bool waitForHangUp(int timeoutMs = 3000)
    {
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & (POLLHUP | POLLERR)))
            return false;
        char byte;
        ssize_t n = ::read(fd_.get(), &byte, 1);
        return n == 0 || (n < 0 && errno == EIO);
    }

private:
    bool fill(const QDeadlineTimer &deadline)
    {
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, int(deadline.remainingTime())) <= 0 || !(p.revents & POLLIN))
            return false;
        char bytes[65536];
        ssize_t n = ::read(fd_.get(), bytes, sizeof bytes);
        if (n <= 0)
            return false;
        raw_.append(bytes, n);
        return true;
    }

    zentu::FileDescriptor fd_;
    zentu::LineSplitter splitter_;
    std::deque<QByteArray> lines_;
    QByteArray raw_;
};

// The set-up of most cases: the simulator started, the host's end of its line open.
[[nodiscard]] bool startAndOpen(SimProcess &sim, HostLine &host, const QStringList &extraArgs = {})
{
    return sim.start(QStringLiteral("COM6"), extraArgs) && host.open(sim.ttyPath());
}

bool lettersOnly(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Requests "@first PING" to "@last PING", one after the other.
QByteArray pings(int first, int last)
{
    QByteArray bytes;
    for (int tag = first; tag <= last; ++tag)
        bytes += "@" + QByteArray::number(tag) + " PING\r\n";
    return bytes;
}

// Built under AddressSanitizer, as the simulator then is, freed memory waits
// in quarantine: resident memory grows whatever the simulator holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ResidentMemoryShowsWhatIsHeld = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ResidentMemoryShowsWhatIsHeld = false;
#else
constexpr bool ResidentMemoryShowsWhatIsHeld = true;
#endif
#else
constexpr bool ResidentMemoryShowsWhatIsHeld = true;
#endif

QString registration(const SimProcess &sim)
{
    return sim.portDirectory() + QLatin1Char('/') + sim.port();
}

bool registered(const SimProcess &sim)
{
    return QFileInfo(registration(sim)).isSymLink();
}

} // namespace

class SimEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void exchanges_data();
    void exchanges();
    void registersItsTty();
    void mutedRequestIsNeverAnswered();
    void delayedAnswerComesLate();
    void unplugHangsUpAndPlugComesBack();
    void endRemovesRegistration_data();
    void endRemovesRegistration();
    void liveNameIsRefused();
    void nameStaysHeldWhileUnplugged();
    void staleRegistrationIsReplaced_data();
    void staleRegistrationIsReplaced();
    void demoEventsArriveUnasked();
    void lateAnswerKeepsItsTagAndItsPlace();
    void trickleNeitherAnswersNorEndsTheLine();
    void trickleOffLeavesAHalfLineTheNextAnswerEnds();
    void garbageArrivesAndTheNextRequestIsAnswered();
    void babbleIsOneUnendedLineOfExactlyN_data();
    void babbleIsOneUnendedLineOfExactlyN();
    void babblePastTheOutputBufferIsRefusedWhole();
    void fullOutputRefusesInsteadOfDropping_data();
    void fullOutputRefusesInsteadOfDropping();
    void floodArrivesInOrderWithoutHoldingUpControl_data();
    void floodArrivesInOrderWithoutHoldingUpControl();
    void unplugNextDropsTheLineOnTheNextRequest();
    void lineFaultsNeedALine_data();
    void lineFaultsNeedALine();
    void blankControlLinesAreIgnored_data();
    void blankControlLinesAreIgnored();
    void delayedAnswersStopAtTheirCap();
    void requestsAsFastAsTheyComeCostBoundedMemory();
    void logNobodyReadsStopsNothing();
};

void SimEndToEndTest::exchanges_data()
{
    QTest::addColumn<QStringList>("controls");    // carried out first
    QTest::addColumn<QByteArray>("request");      // then written onto the line, if any
    QTest::addColumn<QByteArrayList>("expected"); // lines the host reads, in order

    QTest::addRow("ping answered")
        << QStringList{} << QByteArray("@1 PING") << QByteArrayList{"@1 OK"};
    QTest::addRow("long raw answer arrives whole")
        << QStringList{} << QByteArray("@2 RAW ATI")
        << QByteArrayList{"@2 OK ZENTU-SIM 2.1.0 simulated line interface"};
    QTest::addRow("request without a tag ignored, next one answered")
        << QStringList{} << QByteArray("PING\r\n@3 VER") << QByteArrayList{"@3 OK 2.1.0"};
    QTest::addRow("event from the control input")
        << QStringList{"event Chamada recebida 5551234"} << QByteArray()
        << QByteArrayList{"!Chamada recebida 5551234"};
    QTest::addRow("send writes decoded bytes raw")
        << QStringList{R"(send !A\x42C\r\n)"} << QByteArray() << QByteArrayList{"!ABC"};
    QTest::addRow("chatter just before every answer")
        << QStringList{"chatter on"} << QByteArray("@4 PING\r\n@5 HOOK")
        << QByteArrayList{"!chatter 1", "@4 OK", "!chatter 2", "@5 OK ON"};
    QTest::addRow("dial answers at once and reports its end")
        << QStringList{} << QByteArray("@6 DIAL 12P3")
        << QByteArrayList{"@6 OK", "!Discagem concluida 12P3"};
    QTest::addRow("delayed dial still answers before its end")
        << QStringList{"delay 100"} << QByteArray("@7 DIAL 1")
        << QByteArrayList{"@7 OK", "!Discagem concluida 1"};
}

void SimEndToEndTest::exchanges()
{
    QFETCH(QStringList, controls);
    QFETCH(QByteArray, request);
    QFETCH(QByteArrayList, expected);

    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    for (const QString &control : controls)
        QVERIFY2(sim.command(control), qPrintable(control));
    if (!request.isEmpty())
        QVERIFY(host.writeLine(request));
    for (const QByteArray &line : expected)
        QCOMPARE(host.readLine(), line);
}

void SimEndToEndTest::registersItsTty()
{
    SimProcess sim;
    QVERIFY(
        sim.start(QStringLiteral("LAB1"), {QStringLiteral("--firmware"), QStringLiteral("3.0b")}));
    QVERIFY(sim.ttyPath().startsWith(QLatin1String("/dev/pts/")));
    QCOMPARE(QFileInfo(registration(sim)).symLinkTarget(), sim.ttyPath());

    // Opening the name as the library does reaches the same device.
    HostLine host(registration(sim));
    QVERIFY(host.isOpen());
    QVERIFY(host.writeLine("@1 VER"));
    QCOMPARE(host.readLine(), QByteArray("@1 OK 3.0b"));
}

void SimEndToEndTest::mutedRequestIsNeverAnswered()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command("mute on"));
    QVERIFY(host.writeLine("@1 PING"));
    // The event goes out after the sim has had the request: had it answered,
    // the answer would come first.
    QVERIFY(sim.command("event marker"));
    QCOMPARE(host.readLine(), QByteArray("!marker"));
    QVERIFY(sim.command("mute off"));
    QVERIFY(host.writeLine("@2 PING"));
    QCOMPARE(host.readLine(), QByteArray("@2 OK"));
}

void SimEndToEndTest::delayedAnswerComesLate()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command("delay 300"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(host.writeLine("@1 PING"));
    QCOMPARE(host.readLine(), QByteArray("@1 OK"));
    QVERIFY2(clock.elapsed() >= 300, "the answer must not beat its delay");

    // Meanwhile the loop is not blocked: events still go out at once.
    QVERIFY(host.writeLine("@2 PING"));
    QVERIFY(sim.command("event meanwhile"));
    QCOMPARE(host.readLine(), QByteArray("!meanwhile"));
    QCOMPARE(host.readLine(), QByteArray("@2 OK"));
}

void SimEndToEndTest::unplugHangsUpAndPlugComesBack()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(host.writeLine("@1 DIAL PPPP")); // cut off by the unplug: no end event later
    QCOMPARE(host.readLine(), QByteArray("@1 OK"));

    QVERIFY(sim.command("unplug"));
    QVERIFY(host.waitForHangUp());
    QVERIFY(!registered(sim));
    QVERIFY(!sim.command("event lost"));
    QVERIFY(!sim.command("send lost"));
    QVERIFY(!sim.command("unplug"));

    QVERIFY(sim.command("plug"));
    QVERIFY(!sim.ttyPath().isEmpty());
    QCOMPARE(QFileInfo(registration(sim)).symLinkTarget(), sim.ttyPath());
    HostLine again(sim.ttyPath());
    QVERIFY(again.isOpen());
    QVERIFY(again.writeLine("@2 HOOK"));
    QCOMPARE(again.readLine(), QByteArray("@2 OK ON"));
    QVERIFY(!sim.command("plug"));
}

void SimEndToEndTest::endRemovesRegistration_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("SIGTERM") << "SIGTERM";
    QTest::addRow("SIGINT") << "SIGINT";
    QTest::addRow("end of control input") << "eof";
    QTest::addRow("quit") << "quit";
}

void SimEndToEndTest::endRemovesRegistration()
{
    QFETCH(QString, how);
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(registered(sim));

    QProcess &process = sim.process();
    if (how == "SIGTERM")
        ::kill(pid_t(process.processId()), SIGTERM);
    else if (how == "SIGINT")
        ::kill(pid_t(process.processId()), SIGINT);
    else if (how == "eof")
        process.closeWriteChannel();
    else
        QVERIFY(sim.command("quit"));

    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!registered(sim));
    QVERIFY(host.waitForHangUp());
}

void SimEndToEndTest::liveNameIsRefused()
{
    SimProcess first;
    QVERIFY(first.start());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENTU_PORT_DIR"), first.portDirectory());
    second.setProcessEnvironment(env);
    second.start(SimProcess::executable(), {QStringLiteral("--port"), first.port()});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("held by a running simulator"));
    QVERIFY(second.readAllStandardOutput().isEmpty());

    // The first one keeps its name.
    QCOMPARE(QFileInfo(registration(first)).symLinkTarget(), first.ttyPath());
}

void SimEndToEndTest::nameStaysHeldWhileUnplugged()
{
    SimProcess first;
    QVERIFY(first.start());
    QVERIFY(first.command("unplug"));
    QVERIFY(!registered(first));

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENTU_PORT_DIR"), first.portDirectory());
    second.setProcessEnvironment(env);
    second.start(SimProcess::executable(), {QStringLiteral("--port"), first.port()});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("held by a running simulator"));

    // So plugging back in always finds the name free.
    QVERIFY(first.command("plug"));
    QCOMPARE(QFileInfo(registration(first)).symLinkTarget(), first.ttyPath());
}

void SimEndToEndTest::staleRegistrationIsReplaced_data()
{
    QTest::addColumn<QString>("target");
    QTest::addRow("target gone") << "/dev/pts/no-such-tty";
    QTest::addRow("target not a tty") << "/dev/null";
    // A killed simulator's terminal number, given since to someone else's terminal.
    QTest::addRow("target a live terminal whose lock nobody holds") << "live terminal";
}

void SimEndToEndTest::staleRegistrationIsReplaced()
{
    QFETCH(QString, target);
    PseudoTerminal stranger;
    if (target == u"live terminal") {
        QVERIFY(stranger.isValid());
        target = QString::fromLocal8Bit(stranger.path());
    }
    SimProcess sim;
    // Left behind by a simulator that was killed.
    QVERIFY(QFile::link(target, sim.portDirectory() + QStringLiteral("/COM6")));
    QVERIFY(sim.start());
    QCOMPARE(QFileInfo(registration(sim)).symLinkTarget(), sim.ttyPath());
}

void SimEndToEndTest::demoEventsArriveUnasked()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host, {QStringLiteral("--demo=1")}));
    const QByteArray first = host.readLine(5000);
    const QByteArray second = host.readLine(5000);
    QVERIFY2(first.startsWith('!') && first.size() <= 47, first.constData());
    QVERIFY2(second.startsWith('!') && second != first, second.constData());
}

void SimEndToEndTest::lateAnswerKeepsItsTagAndItsPlace()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command("delay 300"));
    QVERIFY(host.writeLine("@1 PING"));
    // The host gave up on @1 and asks again of a device that is quick again:
    // the late answer keeps its old tag and still comes first.
    QVERIFY(sim.command("delay 0"));
    QVERIFY(host.writeLine("@2 PING"));
    QCOMPARE(host.readLine(), QByteArray("@1 OK"));
    QCOMPARE(host.readLine(), QByteArray("@2 OK"));
}

void SimEndToEndTest::trickleNeitherAnswersNorEndsTheLine()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(sim.command("trickle on"));
    const QByteArray first = host.readBytes(4);
    QCOMPARE(first.size(), 4);
    QVERIFY2(lettersOnly(first), first.constData());
    QVERIFY2(clock.elapsed() >= 250, "a trickle, not a burst: one letter every 100 ms");

    QVERIFY(host.writeLine("@1 PING"));
    // Had the request been answered, its answer would come before the marker.
    QVERIFY(sim.command("event marker"));
    const QByteArray rest = host.readUntil("!marker\r\n");
    QVERIFY2(rest.endsWith("\r\n!marker\r\n"), rest.constData());
    QVERIFY2(lettersOnly(rest.chopped(11)), rest.constData());
}

void SimEndToEndTest::trickleOffLeavesAHalfLineTheNextAnswerEnds()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command("trickle on"));
    QVERIFY(lettersOnly(host.readBytes(1)));
    QVERIFY(sim.command("trickle off"));

    QVERIFY(host.writeLine("@1 PING"));
    const QByteArray answered = host.readUntil("@1 OK\r\n");
    // Letters still on their way when it stopped, then the answer on a line of its own.
    QVERIFY2(answered.endsWith("\r\n@1 OK\r\n"), answered.constData());
    QVERIFY2(lettersOnly(answered.chopped(9)), answered.constData());

    // Stopped for good: in the 300 ms a late answer takes, no letter comes.
    QVERIFY(sim.command("delay 300"));
    QVERIFY(host.writeLine("@2 PING"));
    QCOMPARE(host.readUntil("\r\n"), QByteArray("@2 OK\r\n"));
}

void SimEndToEndTest::garbageArrivesAndTheNextRequestIsAnswered()
{
    // NUL, 0xFF, lone CR, clear screen, lone LF, window title, a line like an answer.
    constexpr std::string_view garbage = "\0\xff\r\x1b[2J\n\x1b]0;title\a\r\n@9x OK\r\n"sv;
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command("garbage"));
    QCOMPARE(host.readBytes(qsizetype(garbage.size())),
             QByteArray(garbage.data(), qsizetype(garbage.size())));
    QVERIFY(host.writeLine("@1 PING"));
    QCOMPARE(host.readUntil("\r\n"), QByteArray("@1 OK\r\n"));
}

void SimEndToEndTest::babbleIsOneUnendedLineOfExactlyN_data()
{
    QTest::addColumn<int>("count");
    QTest::addRow("a single letter") << 1;
    QTest::addRow("a MiB") << 1024 * 1024;
}

void SimEndToEndTest::babbleIsOneUnendedLineOfExactlyN()
{
    QFETCH(int, count);
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command(QStringLiteral("babble %1").arg(count)));
    // Asked while the babble is still on its way: the answer waits behind it.
    QVERIFY(host.writeLine("@1 PING"));
    const QByteArray babble = host.readBytes(count, 10000);
    QCOMPARE(babble.size(), count);
    QVERIFY(lettersOnly(babble));
    QCOMPARE(host.readUntil("\r\n"), QByteArray("\r\n"));
    QCOMPARE(host.readUntil("\r\n"), QByteArray("@1 OK\r\n"));
}

void SimEndToEndTest::babblePastTheOutputBufferIsRefusedWhole()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(!sim.command("babble 4194305"));
    // Not a byte of it went out: the answer has no half line to end.
    QVERIFY(host.writeLine("@1 PING"));
    QCOMPARE(host.readUntil("\r\n"), QByteArray("@1 OK\r\n"));
}

void SimEndToEndTest::fullOutputRefusesInsteadOfDropping_data()
{
    QTest::addColumn<QString>("control");
    QTest::addRow("event") << "event lost";
    QTest::addRow("send") << "send lost";
    QTest::addRow("garbage") << "garbage";
    QTest::addRow("flood") << "flood 1";
}

void SimEndToEndTest::fullOutputRefusesInsteadOfDropping()
{
    QFETCH(QString, control);
    SimProcess sim;
    HostLine host; // open, never read: the line takes no more
    QVERIFY(startAndOpen(sim, host));
    for (int count = 4 * 1024 * 1024; count >= 1; count /= 2) {
        while (sim.command(QStringLiteral("babble %1").arg(count))) {
        }
    }
    QVERIFY2(!sim.command(control), "dropped bytes must not be answered ok");
    QVERIFY(sim.command("hook off")); // and the simulator still serves its control input
}

void SimEndToEndTest::floodArrivesInOrderWithoutHoldingUpControl_data()
{
    QTest::addColumn<int>("count");
    QTest::addRow("one event") << 1;
    QTest::addRow("100000 events") << 100000;
}

void SimEndToEndTest::floodArrivesInOrderWithoutHoldingUpControl()
{
    QFETCH(int, count);
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command(QStringLiteral("flood %1").arg(count)));
    // Carried out while the flood still waits for the host to read it.
    QVERIFY(sim.command("hook off"));
    QVERIFY(host.writeLine("@1 HOOK"));
    for (int i = 1; i <= count; ++i) {
        const QByteArray expected = "!flood " + QByteArray::number(i);
        const QByteArray line = host.readLine();
        if (line != expected)
            QCOMPARE(line, expected);
    }
    QCOMPARE(host.readLine(), QByteArray("@1 OK OFF"));
}

void SimEndToEndTest::unplugNextDropsTheLineOnTheNextRequest()
{
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command("unplug next"));
    // Armed, not carried out: the line works until a request comes.
    QVERIFY(registered(sim));
    QVERIFY(sim.command("event still here"));
    QCOMPARE(host.readLine(), QByteArray("!still here"));

    QVERIFY(host.writeLine("@1 PING"));
    QVERIFY(host.waitForHangUp());
    QVERIFY(!registered(sim));

    // It took one request only: the new line answers.
    QVERIFY(sim.command("plug"));
    HostLine again(sim.ttyPath());
    QVERIFY(again.writeLine("@2 PING"));
    QCOMPARE(again.readLine(), QByteArray("@2 OK"));
}

void SimEndToEndTest::lineFaultsNeedALine_data()
{
    QTest::addColumn<QString>("control");
    QTest::addRow("garbage") << "garbage";
    QTest::addRow("babble") << "babble 10";
    QTest::addRow("flood") << "flood 10";
    QTest::addRow("unplug next") << "unplug next";
}

void SimEndToEndTest::lineFaultsNeedALine()
{
    QFETCH(QString, control);
    SimProcess sim;
    QVERIFY(sim.start());
    QVERIFY(sim.command("unplug"));
    QVERIFY(!sim.command(control));
    QVERIFY(sim.command("plug")); // and nothing of it waits for the new line
    HostLine host(sim.ttyPath());
    QVERIFY(host.writeLine("@1 PING"));
    QCOMPARE(host.readBytes(7), QByteArray("@1 OK\r\n"));
}

void SimEndToEndTest::blankControlLinesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("line"); // without its LF

    QTest::addRow("empty") << QByteArray();
    QTest::addRow("spaces") << QByteArray("   ");
    QTest::addRow("a tab") << QByteArray("\t");
    QTest::addRow("blanks ended by CR") << QByteArray(" \t \r");
}

void SimEndToEndTest::blankControlLinesAreIgnored()
{
    QFETCH(QByteArray, line);
    SimProcess sim;
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    sim.process().write(line + '\n');
    // No answer of its own: the next line's answer is the next one read.
    QVERIFY(sim.command("event after"));
    QCOMPARE(host.readLine(), QByteArray("!after"));
}

void SimEndToEndTest::delayedAnswersStopAtTheirCap()
{
    constexpr int Cap = 4096; // the simulator's documented bound
    SimProcess sim;
    sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    sim.process().setStandardErrorFile(QProcess::nullDevice());
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command("delay 2000"));
    // Ten past the cap: those are neither carried out nor answered.
    QVERIFY(host.writeAll(pings(1, Cap + 10)));
    for (int tag = 1; tag <= Cap; ++tag) {
        const QByteArray expected = "@" + QByteArray::number(tag) + " OK";
        const QByteArray line = host.readLine();
        if (line != expected)
            QCOMPARE(line, expected);
    }
    // The device takes requests again once its held answers are out.
    QVERIFY(sim.command("delay 0"));
    QVERIFY(host.writeLine("@99999 PING"));
    QCOMPARE(host.readLine(), QByteArray("@99999 OK"));
}

void SimEndToEndTest::requestsAsFastAsTheyComeCostBoundedMemory()
{
    SimProcess sim;
    sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    sim.process().setStandardErrorFile(QProcess::nullDevice());
    HostLine host;
    QVERIFY(startAndOpen(sim, host));
    QVERIFY(sim.command("delay 60000"));
    const long before = sim.residentKiB();
    QVERIFY(host.writeAll(pings(1, 200000)));
    QVERIFY(sim.command("hook off")); // its control input still answers
    const long growth = sim.residentKiB() - before;
    qInfo("200000 delayed requests grew the simulator by %ld KiB", growth);
    if (ResidentMemoryShowsWhatIsHeld)
        QVERIFY2(growth < 16 * 1024, qPrintable(QString::number(growth)));
}

void SimEndToEndTest::logNobodyReadsStopsNothing()
{
    // Its log a pipe that nobody reads: it fills after a few hundred lines.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("log"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const zentu::FileDescriptor reader(
        ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY(reader);
    SimProcess sim;
    sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    sim.process().setStandardErrorFile(fifo);
    HostLine host;
    QVERIFY(startAndOpen(sim, host));

    constexpr int Requests = 3000;
    QVERIFY(host.writeAll(pings(1, Requests)));
    for (int tag = 1; tag <= Requests; ++tag) {
        const QByteArray expected = "@" + QByteArray::number(tag) + " OK";
        const QByteArray line = host.readLine();
        if (line != expected)
            QCOMPARE(line, expected);
    }
    QVERIFY(sim.command("hook off"));

    // Read at last, the log says what it dropped.
    QByteArray log;
    char bytes[65536];
    while (::read(reader.get(), bytes, sizeof bytes) > 0) {
    }
    QVERIFY(sim.command("event read again"));
    QDeadlineTimer deadline(5000);
    while (!log.contains("read again") && !deadline.hasExpired()) {
        pollfd p{reader.get(), POLLIN, 0};
        if (poll(&p, 1, int(deadline.remainingTime())) <= 0)
            break;
        const ssize_t n = ::read(reader.get(), bytes, sizeof bytes);
        if (n > 0)
            log.append(bytes, n);
    }
    QVERIFY2(log.contains(" lines dropped while nobody read the log\n"), log.constData());
    QVERIFY(log.contains("zentu-sim: control: event read again\n"));
}

QTEST_GUILESS_MAIN(SimEndToEndTest)
#include "tst_e2e.moc"
