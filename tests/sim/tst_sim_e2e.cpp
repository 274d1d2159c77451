// The real zentu-sim binary, driven through its control input and its tty the
// way the library drives it.
#include "LineSplitter.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The host end of the line, opened raw and non-blocking as the library does.
class HostLine
{
public:
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal; O_NONBLOCK makes
    // reads return at once, and readLine waits with poll instead.
    explicit HostLine(const QString &path)
        : fd_(::open(QFile::encodeName(path).constData(),
                     O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        // Raw mode stops the terminal from echoing or translating bytes, so the host sees exactly
        // what the simulator writes. If the open failed, isOpen reports it and this setup is
        // skipped.
        termios tio{};
        if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~HostLine()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HostLine(const HostLine &) = delete;
    HostLine &operator=(const HostLine &) = delete;

    bool isOpen() const { return fd_ >= 0; }

    bool writeLine(const QByteArray &line)
    {
        // A failed or partial write returns false.
        const QByteArray bytes = line + "\r\n";
        return ::write(fd_, bytes.constData(), bytes.size()) == bytes.size();
    }

    // The next line from the device; empty when none comes in time.
    QByteArray readLine(int timeoutMs = 3000)
    {
        // Loops only while no whole line is queued; each read may complete several lines, and the
        // extras wait in lines_ for later calls. Timeout, a wake-up without POLLIN, or a read of
        // zero or less ends the wait with an empty result.
        QDeadlineTimer deadline(timeoutMs);
        while (lines_.empty() && !deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(deadline.remainingTime())) <= 0 || !(p.revents & POLLIN))
                break;
            char bytes[512];
            ssize_t n = ::read(fd_, bytes, sizeof bytes);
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

    // True once the line shows a pulled cable: hang-up, then EOF or EIO on read.
    bool waitForHangUp(int timeoutMs = 3000)
    {
        pollfd p{fd_, POLLIN, 0};
        // Needs POLLHUP or POLLERR within the timeout; a wake-up with readable data alone returns
        // false.
        if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & (POLLHUP | POLLERR)))
            return false;
        char byte;
        ssize_t n = ::read(fd_, &byte, 1);
        // A read of 0 bytes or a failure with EIO confirms the line is gone.
        return n == 0 || (n < 0 && errno == EIO);
    }

private:
    int fd_;
    // Joins partial reads into lines, kept across calls.
    zentu::LineSplitter splitter_;
    std::deque<QByteArray> lines_;
};

QString registration(const SimProcess &sim)
{
    // The path where the simulator makes its port name a symlink to its tty.
    return sim.portDirectory() + QLatin1Char('/') + sim.port();
}

bool registered(const SimProcess &sim)
{
    // Only checks that the link exists, not where it points.
    return QFileInfo(registration(sim)).isSymLink();
}

} // namespace

class TestSimEndToEnd : public QObject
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
    void staleRegistrationIsReplaced_data();
    void staleRegistrationIsReplaced();
    void demoEventsArriveUnasked();
};

void TestSimEndToEnd::exchanges_data()
{
    QTest::addColumn<QStringList>("controls");    // carried out first
    QTest::addColumn<QByteArray>("request");      // then written onto the line, if any
    QTest::addColumn<QByteArrayList>("expected"); // lines the host reads, in order

    QTest::addRow("ping answered")
        << QStringList{} << QByteArray("@1 PING") << QByteArrayList{"@1 OK"};
    QTest::addRow("long raw answer arrives whole")
        << QStringList{} << QByteArray("@2 RAW ATI")
        << QByteArrayList{"@2 OK ZENTU-SIM 2.1.0 simulated line interface"};
    // The untagged PING gets no reply, so the first line read is the answer to @3.
    QTest::addRow("request without a tag ignored, next one answered")
        << QStringList{} << QByteArray("PING\r\n@3 VER") << QByteArrayList{"@3 OK 2.1.0"};
    QTest::addRow("event from the control input")
        << QStringList{"event Chamada recebida 5551234"} << QByteArray()
        << QByteArrayList{"!Chamada recebida 5551234"};
    // The escapes are decoded before writing: \x42 becomes B, and the CR LF ends the line.
    QTest::addRow("send writes decoded bytes raw")
        << QStringList{R"(send !A\x42C\r\n)"} << QByteArray() << QByteArrayList{"!ABC"};
    // Chatter numbers count up, one event before each answer.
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

void TestSimEndToEnd::exchanges()
{
    QFETCH(QStringList, controls);
    QFETCH(QByteArray, request);
    QFETCH(QByteArrayList, expected);

    SimProcess sim;
    QVERIFY(sim.start());
    HostLine host(sim.ttyPath());
    QVERIFY(host.isOpen());
    // Controls are applied before the request is written, so a mode such as chatter or delay
    // already affects its answer.
    for (const QString &control : controls)
        QVERIFY2(sim.command(control), qPrintable(control));
    if (!request.isEmpty())
        QVERIFY(host.writeLine(request));
    for (const QByteArray &line : expected)
        QCOMPARE(host.readLine(), line);
}

void TestSimEndToEnd::registersItsTty()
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

void TestSimEndToEnd::mutedRequestIsNeverAnswered()
{
    SimProcess sim;
    QVERIFY(sim.start());
    HostLine host(sim.ttyPath());
    QVERIFY(sim.command("mute on"));
    QVERIFY(host.writeLine("@1 PING"));
    // The event goes out after the sim has had the request: had it answered,
    // the answer would come first.
    QVERIFY(sim.command("event marker"));
    QCOMPARE(host.readLine(), QByteArray("!marker"));
    // Turning mute off makes the next request answered as usual.
    QVERIFY(sim.command("mute off"));
    QVERIFY(host.writeLine("@2 PING"));
    QCOMPARE(host.readLine(), QByteArray("@2 OK"));
}

void TestSimEndToEnd::delayedAnswerComesLate()
{
    SimProcess sim;
    QVERIFY(sim.start());
    HostLine host(sim.ttyPath());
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

void TestSimEndToEnd::unplugHangsUpAndPlugComesBack()
{
    SimProcess sim;
    QVERIFY(sim.start());
    const QString firstTty = sim.ttyPath();
    HostLine host(firstTty);
    QVERIFY(host.isOpen());
    QVERIFY(host.writeLine("@1 DIAL PPPP")); // cut off by the unplug: no end event later
    QCOMPARE(host.readLine(), QByteArray("@1 OK"));

    // Unplugging hangs up the host's line and removes the registration; event, send and a second
    // unplug are then refused.
    QVERIFY(sim.command("unplug"));
    QVERIFY(host.waitForHangUp());
    QVERIFY(!registered(sim));
    QVERIFY(!sim.command("event lost"));
    QVERIFY(!sim.command("send lost"));
    QVERIFY(!sim.command("unplug"));

    // Plug makes a new tty and points the registration at it, and a second plug is refused.
    QVERIFY(sim.command("plug"));
    QVERIFY(!sim.ttyPath().isEmpty());
    QCOMPARE(QFileInfo(registration(sim)).symLinkTarget(), sim.ttyPath());
    HostLine again(sim.ttyPath());
    QVERIFY(again.isOpen());
    QVERIFY(again.writeLine("@2 HOOK"));
    QCOMPARE(again.readLine(), QByteArray("@2 OK ON"));
    QVERIFY(!sim.command("plug"));
}

void TestSimEndToEnd::endRemovesRegistration_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("SIGTERM") << "SIGTERM";
    QTest::addRow("SIGINT") << "SIGINT";
    QTest::addRow("end of control input") << "eof";
    QTest::addRow("quit") << "quit";
}

void TestSimEndToEnd::endRemovesRegistration()
{
    QFETCH(QString, how);
    SimProcess sim;
    QVERIFY(sim.start());
    HostLine host(sim.ttyPath());
    QVERIFY(registered(sim));

    QProcess &process = sim.process();
    // Each way of ending must give a normal exit with code 0, remove the link and hang up the
    // host's line.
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

void TestSimEndToEnd::liveNameIsRefused()
{
    SimProcess first;
    QVERIFY(first.start());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENTU_PORT_DIR"), first.portDirectory());
    second.setProcessEnvironment(env);
    // Same directory and port name as the running first simulator.
    second.start(SimProcess::executable(), {QStringLiteral("--port"), first.port()});
    QVERIFY(second.waitForFinished(5000));
    // The second simulator exits with code 1 and prints nothing on stdout, not even a ready line.
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("held by a running simulator"));
    QVERIFY(second.readAllStandardOutput().isEmpty());

    // The first one keeps its name.
    QCOMPARE(QFileInfo(registration(first)).symLinkTarget(), first.ttyPath());
}

void TestSimEndToEnd::staleRegistrationIsReplaced_data()
{
    QTest::addColumn<QString>("target");
    QTest::addRow("target gone") << "/dev/pts/no-such-tty";
    QTest::addRow("target not a tty") << "/dev/null";
}

void TestSimEndToEnd::staleRegistrationIsReplaced()
{
    QFETCH(QString, target);
    SimProcess sim;
    // Left behind by a simulator that was killed.
    QVERIFY(QFile::link(target, sim.portDirectory() + QStringLiteral("/COM6")));
    QVERIFY(sim.start());
    QCOMPARE(QFileInfo(registration(sim)).symLinkTarget(), sim.ttyPath());
}

void TestSimEndToEnd::demoEventsArriveUnasked()
{
    SimProcess sim;
    // With --demo=1, events arrive with no request; each of the two reads waits up to 5 s.
    QVERIFY(sim.start(QStringLiteral("COM6"), {QStringLiteral("--demo=1")}));
    HostLine host(sim.ttyPath());
    const QByteArray first = host.readLine(5000);
    const QByteArray second = host.readLine(5000);
    // Both must be events, the first no longer than 47 bytes and the second different from it.
    QVERIFY2(first.startsWith('!') && first.size() <= 47, first.constData());
    QVERIFY2(second.startsWith('!') && second != first, second.constData());
}

QTEST_GUILESS_MAIN(TestSimEndToEnd)
#include "tst_sim_e2e.moc"
