// The library's line trace on its own: marks, escapes, cuts, its size limit
// and the files it takes.
#include "ByteEscapes.h"
#include "LineTrace.h"
#include "TraceFormat.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using zentu::LineTrace;

namespace {

// The entries' "mark text", without their time stamps.
QStringList entries(const QString &path)
{
    // Each entry is cut after its first space, which drops the time stamp. Empty pieces, such as
    // the one after the final newline, are skipped. Latin-1 decoding maps each byte to one
    // character. A file that cannot be opened gives an empty list, which is also what the untraced
    // cases expect.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList all;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            all.append(QString::fromLatin1(line.mid(line.indexOf(' ') + 1)));
    return all;
}

std::unique_ptr<LineTrace> traceInto(const QString &path)
{
    // O_APPEND without O_TRUNC keeps whatever earlier opens left in the file, which the
    // files-limit cases rely on. The function returns null if open fails.
    zentu::FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600));
    return file ? std::make_unique<LineTrace>(std::move(file)) : nullptr;
}

// Far more than a pipe or a terminal buffers.
void traceAMegabyte(LineTrace &trace)
{
    // Each frame is 9 bytes of framing, 1000 x's and a CR LF, 1011 bytes in all. 1024 frames give
    // 1,035,264 raw bytes before escaping, and the note comes last.
    const std::string frame = "\r\n@1 RAW " + std::string(1000, 'x') + "\r\n";
    for (int i = 0; i < 1024; ++i)
        trace.sent(frame);
    trace.note("after the flood");
}

std::unique_ptr<LineTrace> traceFromEnvironment(const QByteArray &path)
{
    // The variable is set only around this call, so no other test's fromEnvironment sees it.
    qputenv("ZENTU_TRACE", path);
    auto trace = LineTrace::fromEnvironment();
    qunsetenv("ZENTU_TRACE");
    return trace;
}

// A signal a trace write raised and left for later would kill the host then.
bool writeSignalPending()
{
    // sigpending lists signals raised while blocked. SIGPIPE from writing to a FIFO without a
    // reader and SIGXFSZ from passing RLIMIT_FSIZE would show up here.
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) || sigismember(&pending, SIGXFSZ);
}

// Another user, for the cases that need one: only root can make their files.
constexpr uid_t OtherUser = 65534;

} // namespace

class TraceTest : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
    void everyByteReadsBack();
    void marksWhatWasReceived_data();
    void marksWhatWasReceived();
    void stopsAtItsSizeLimit();
    void stopsAtTheFilesLimit_data();
    void stopsAtTheFilesLimit();
    void takesOnlyWhatIsSafe_data();
    void takesOnlyWhatIsSafe();
    void neverBlocksStopsOrKillsItsHost_data();
    void neverBlocksStopsOrKillsItsHost();
    void unsetTracesNothing();
};

void TraceTest::escapes_data()
{
    // The rows expect printable ASCII to pass through as is, CR, LF and tab as \r, \n and \t, and
    // a backslash doubled. Every other byte becomes \x with two upper-case hex digits.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("escaped");

    QTest::addRow("plain") << QByteArray("@1 OK 2.1.0") << QByteArray("@1 OK 2.1.0");
    QTest::addRow("line ends and tab")
        << QByteArray("\r\n@1\tX\r\n") << QByteArray("\\r\\n@1\\tX\\r\\n");
    QTest::addRow("backslash doubled") << QByteArray("a\\b") << QByteArray("a\\\\b");
    QTest::addRow("NUL, ESC and DEL")
        << QByteArray("\0\x1b\x7f", 3) << QByteArray("\\x00\\x1B\\x7F");
    QTest::addRow("Windows-1252 bytes escaped, so the trace is UTF-8")
        << QByteArray("N\xe3o \x80\xff") << QByteArray("N\\xE3o \\x80\\xFF");
}

void TraceTest::escapes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, escaped);
    const std::string shown = zentu::escapeBytes(text.toStdString());
    QCOMPARE(QByteArray::fromStdString(shown), escaped);
    QCOMPARE(QByteArray::fromStdString(zentu::unescapeBytes(shown).value_or("<none>")), text);
}

void TraceTest::everyByteReadsBack()
{
    // All 256 byte values go through escaping and back, so any byte a device sends can be traced
    // and recovered.
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte.push_back(char(byte));
    const std::string shown = zentu::escapeBytes(everyByte);
    // Printable ASCII alone: one line of valid UTF-8, whatever the device sent.
    for (unsigned char c : shown)
        QVERIFY2(c >= 0x20 && c < 0x7f, qPrintable(QString::number(c)));
    QCOMPARE(zentu::unescapeBytes(shown).value_or("<none>"), everyByte);
}

void TraceTest::marksWhatWasReceived_data()
{
    // Marks used: "<" for the awaited answer, "#" for notes and dropped late answers, "!" for
    // events, "?" for lines not taken. An awaitedTag of 0 means no request is waiting.
    QTest::addColumn<QList<QByteArray>>("chunks"); // as the reads cut them
    QTest::addColumn<int>("awaitedTag");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("awaited answer cut in two")
        << QList<QByteArray>{"@7 O", "K 001\r\n"} << 7 << QStringList{"< @7 OK 001"};
    QTest::addRow("stale tag is a dropped late answer")
        << QList<QByteArray>{"@6 OK 001\r\n"} << 7
        << QStringList{"# late answer dropped: @6 OK 001"};
    QTest::addRow("answer while nothing waits")
        << QList<QByteArray>{"@6 OK\r\n"} << 0 << QStringList{"# late answer dropped: @6 OK"};
    QTest::addRow("event between CR LFs")
        << QList<QByteArray>{"\r\n!Linha\r\n"} << 0 << QStringList{"! !Linha"};
    QTest::addRow("garbage shown escaped, bare CR ends a line")
        << QList<QByteArray>{QByteArray("\x01\x1b[2Jjunk\r@9x OK\n")} << 9
        << QStringList{"? \\x01\\x1B[2Jjunk", "? @9x OK"};
    QTest::addRow("control byte inside an answer still an answer")
        << QList<QByteArray>{QByteArray("@2 O\x07K\r\n")} << 2 << QStringList{"< @2 O\\x07K"};
    QTest::addRow("control byte before an answer: the answer, shown as it came")
        << QList<QByteArray>{QByteArray("\x11@2 OK\r\n")} << 2 << QStringList{"< \\x11@2 OK"};
    QTest::addRow("the answer twice in one read: the second dropped")
        << QList<QByteArray>{"@2 OK 1\r\n@2 OK 1\r\n"} << 2
        << QStringList{"< @2 OK 1", "# late answer dropped: @2 OK 1"};
    // "@2 OK " plus 251 x's makes 257 bytes, one past the 256 an answer may have, so the line is
    // marked "?" rather than "<".
    QTest::addRow("an answer too long to take is taken for nothing")
        << QList<QByteArray>{"@2 OK " + QByteArray(251, 'x') + "\r\n"} << 2
        << QStringList{"? @2 OK " + QString(251, 'x')};
    // Only 512 of the 600 control bytes are shown escaped, and the answer after them is still
    // recognized whole.
    QTest::addRow("control bytes past those shown leave the answer whole")
        << QList<QByteArray>{QByteArray(600, '\x11') + "@2 OK\r\n"} << 2
        << QStringList{"< " + QString("\\x11").repeated(512) + "@2 OK"};
    // A line without its end writes no entry, even when the trace is destroyed.
    QTest::addRow("half line waits for its end")
        << QList<QByteArray>{"@3 OK"} << 3 << QStringList{};
}

void TraceTest::marksWhatWasReceived()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, awaitedTag);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.trace");
    {
        auto trace = traceInto(path);
        QVERIFY(trace);
        for (const QByteArray &chunk : chunks)
            trace->received(chunk.toStdString(), awaitedTag);
    }
    QTEST(entries(path), "expected");
}

void TraceTest::stopsAtItsSizeLimit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.trace");
    auto trace = traceInto(path);
    QVERIFY(trace);
    // Each frame is 211 raw bytes, sent until SizeLimit plus 4096 bytes have gone. The file must
    // still fit within SizeLimit, end with the stop note, and hold that note once, so "after the
    // limit" never appears.
    const std::string frame = "\r\n@1 RAW " + std::string(200, 'x') + "\r\n";
    for (std::size_t sent = 0; sent < zentu::trace::SizeLimit + 4096; sent += frame.size())
        trace->sent(frame);
    trace->note("after the limit");
    trace.reset();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.size() <= qint64(zentu::trace::SizeLimit));
    const QByteArray all = file.readAll();
    QVERIFY(all.endsWith(" # trace stopped: size limit of 16 MiB reached\n"));
    QCOMPARE(all.count("trace stopped"), 1);
}

void TraceTest::stopsAtTheFilesLimit_data()
{
    QTest::addColumn<qint64>("sizeBefore");    // what earlier opens left
    QTest::addColumn<qint64>("fileSizeLimit"); // RLIMIT_FSIZE, 0: none
    QTest::addColumn<bool>("noted");           // the stop note is the last entry

    const qint64 limit = qint64(zentu::trace::SizeLimit);
    // The stop note, " # trace stopped: size limit of 16 MiB reached" plus a newline and a stamp,
    // is at least 47 bytes. With 1000 bytes left it fits and ends the file. With 40 left it
    // cannot, so no note is expected.
    QTest::addRow("file grown over earlier opens") << limit - 1000 << qint64(0) << true;
    QTest::addRow("file an earlier open stopped") << limit - 40 << qint64(0) << false;
    // A 64 KiB RLIMIT_FSIZE stops writes long before the trace's own limit. The file must stay
    // within that cap, with no stop note and no pending SIGXFSZ.
    QTest::addRow("ulimit -f below the limit") << qint64(0) << qint64(64 * 1024) << false;
    QTest::addRow("ulimit -f reached by earlier opens")
        << qint64(64 * 1024) << qint64(64 * 1024) << false;
}

void TraceTest::stopsAtTheFilesLimit()
{
    QFETCH(qint64, sizeBefore);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(bool, noted);

    QTemporaryDir dir;
    const QString path = dir.filePath("grown.trace");
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        QVERIFY(earlier.resize(sizeBefore));
    }
    // The process-wide limit is lowered only while the trace writes, and restored before the
    // checks so later tests run without it.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (fileSizeLimit) {
        rlimit small = saved;
        small.rlim_cur = rlim_t(fileSizeLimit);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    {
        auto trace = traceInto(path);
        QVERIFY(trace);
        traceAMegabyte(*trace);
    }
    setrlimit(RLIMIT_FSIZE, &saved);

    // Still here, with nothing pending that would kill it later.
    QVERIFY(!writeSignalPending());
    // The bound is whichever cap was in force: the rlimit when one was set, otherwise the trace's
    // own limit.
    const qint64 bound = fileSizeLimit ? fileSizeLimit : qint64(zentu::trace::SizeLimit);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.size() <= bound, QByteArray::number(file.size()));
    const QByteArray all = file.readAll();
    QCOMPARE(all.endsWith(" # trace stopped: size limit of 16 MiB reached\n"), noted);
    QVERIFY(all.count("trace stopped") <= 1);
}

void TraceTest::takesOnlyWhatIsSafe_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("traced");

    QTest::addRow("new file") << "new" << true;
    QTest::addRow("own link in a private directory, as /dev/stderr is") << "own link" << true;
    QTest::addRow("own link in a sticky directory") << "own link, sticky" << true;
    QTest::addRow("link in a directory others can write") << "link, shared" << false;
    QTest::addRow("another user's link in a sticky directory") << "their link, sticky" << false;
    QTest::addRow("another user's file") << "their file" << false;
    QTest::addRow("a hard link to a file of ours") << "hard link" << false;
    QTest::addRow("FIFO nobody reads, without waiting for one") << "fifo" << false;
}

void TraceTest::takesOnlyWhatIsSafe()
{
    QFETCH(QString, fixture);
    QFETCH(bool, traced);
    // Giving a file or link to another uid takes root, so those rows are skipped otherwise.
    if (fixture.startsWith(u"their") && geteuid() != 0)
        QSKIP("only root can make another user's files");

    // ZENTU_TRACE names dir/t.trace; what a link leads to is private/target.
    QTemporaryDir dir;
    QTemporaryDir privateDir;
    const QByteArray trace = QFile::encodeName(dir.filePath("t.trace"));
    const QByteArray target = QFile::encodeName(privateDir.filePath("target"));
    // Sticky rows get 01777, shared gets 0777 and the rest 0700. The target always lies in a
    // separate directory.
    const mode_t dirMode = fixture.endsWith(u"sticky")   ? 01777
                           : fixture.endsWith(u"shared") ? 0777
                                                         : 0700;
    QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), dirMode), 0);
    if (fixture == u"hard link") {
        QVERIFY(QFile(QString::fromLocal8Bit(target)).open(QIODevice::WriteOnly));
        QCOMPARE(link(target.constData(), trace.constData()), 0);
    } else if (fixture.contains(u"link")) {
        QVERIFY(QFile(QString::fromLocal8Bit(target)).open(QIODevice::WriteOnly));
        QCOMPARE(symlink(target.constData(), trace.constData()), 0);
        if (fixture.startsWith(u"their"))
            QCOMPARE(lchown(trace.constData(), OtherUser, OtherUser), 0);
    } else if (fixture == u"their file") {
        QVERIFY(QFile(QString::fromLocal8Bit(trace)).open(QIODevice::WriteOnly));
        QCOMPARE(chmod(trace.constData(), 0666), 0);
        QCOMPARE(chown(trace.constData(), OtherUser, OtherUser), 0);
    } else if (fixture == u"fifo") {
        QCOMPARE(mkfifo(trace.constData(), 0600), 0);
    }

    // With umask 022 a plainly created file would be 0644, so the 0600 check below shows the trace
    // sets the narrower mode itself.
    const mode_t savedMask = umask(022);
    auto opened = traceFromEnvironment(trace);
    umask(savedMask);
    QCOMPARE(bool(opened), traced);
    if (opened)
        opened->note("seen");
    opened.reset();

    // Opening a FIFO read-only with no writer blocks, so the FIFO row stops before reading
    // anything back.
    if (fixture == u"fifo")
        return;
    // For symbolic links the text lands in the target. A hard link shares the target's inode, so
    // reading the target sees the same file.
    const QByteArray written = fixture.contains(u"link") ? target : trace; // hard ones too
    QCOMPARE(entries(QString::fromLocal8Bit(written)),
             traced ? QStringList{"# seen"} : QStringList{});
    if (fixture == u"new") {
        // Numbers dialled and ids set are for the owner's eyes alone.
        struct stat st = {};
        QCOMPARE(stat(trace.constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }
}

void TraceTest::neverBlocksStopsOrKillsItsHost_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addRow("FIFO whose reader stalls") << "stalled fifo";
    QTest::addRow("FIFO whose reader left") << "fifo left";
    QTest::addRow("terminal nobody reads") << "terminal";
}

void TraceTest::neverBlocksStopsOrKillsItsHost()
{
    QFETCH(QString, fixture);

    QTemporaryDir dir;
    QByteArray path = QFile::encodeName(dir.filePath("t.fifo"));
    // The reader end stays open but is never read, so the pipe or terminal buffer fills and
    // further writes would block.
    zentu::FileDescriptor reader; // the far end, never read here
    if (fixture == u"terminal") {
        // posix_openpt gives the master side, and the trace writes to the slave named by ptsname,
        // which nothing reads.
        reader.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(reader);
        QVERIFY(grantpt(reader.get()) == 0 && unlockpt(reader.get()) == 0);
        path = ptsname(reader.get());
    } else {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
        // The read end is opened non-blocking first. That open does not wait for a writer, and the
        // trace's open for writing then finds a reader.
        reader.reset(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        QVERIFY(reader);
    }

    auto trace = traceFromEnvironment(path);
    QVERIFY(trace);
    // The reader is closed only after the trace has opened, so its writes go to a FIFO without a
    // reader, the case that raises SIGPIPE.
    if (fixture == u"fifo left")
        reader.reset();
    traceAMegabyte(*trace);
    trace.reset();

    QVERIFY(!writeSignalPending());
    if (fixture == u"stalled fifo") {
        // What did go through is whole entries.
        char buffer[1 << 16];
        // One read of up to 64 KiB takes what went through. A final newline shows that no entry
        // was cut short when the buffer filled.
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        QVERIFY(n > 0);
        QCOMPARE(buffer[n - 1], '\n');
    }
}

void TraceTest::unsetTracesNothing()
{
    // An unset variable, an empty one and a path in a missing directory must each give no trace.
    // The variable is unset again at the end for the tests that follow.
    qunsetenv("ZENTU_TRACE");
    QVERIFY(!LineTrace::fromEnvironment());
    qputenv("ZENTU_TRACE", "");
    QVERIFY(!LineTrace::fromEnvironment());
    qputenv("ZENTU_TRACE", "/nonexistent-dir/t.trace");
    QVERIFY(!LineTrace::fromEnvironment());
    qunsetenv("ZENTU_TRACE");
}

QTEST_GUILESS_MAIN(TraceTest)
#include "tst_trace.moc"
