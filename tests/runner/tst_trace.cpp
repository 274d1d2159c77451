// The library's line trace on its own: marks, escapes, cuts and its size limit.
#include "LineTrace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>

using zentu::LineTrace;

namespace {

// The entries' "mark text", without their time stamps.
QStringList entries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList all;
    // Empty pieces are skipped, so the closing newline adds no entry; a line with no space is kept
    // whole, because indexOf gives -1 and mid(0) returns the entire line.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            all.append(QString::fromLatin1(line.mid(line.indexOf(' ') + 1)));
    return all;
}

std::unique_ptr<LineTrace> traceInto(const QString &path)
{
    // Opens the file for appending, creating it with mode 0600 if needed, and hands the descriptor
    // to the trace; when the open fails the descriptor tests false and the caller gets nullptr.
    zentu::FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600));
    return file ? std::make_unique<LineTrace>(std::move(file)) : nullptr;
}

} // namespace

class TraceTest : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
    void marksWhatWasReceived_data();
    void marksWhatWasReceived();
    void stopsAtItsSizeLimit();
    void unsetTracesNothing();
};

void TraceTest::escapes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("escaped");

    QTest::addRow("plain") << QByteArray("@1 OK 2.1.0") << QByteArray("@1 OK 2.1.0");
    QTest::addRow("line ends and tab")
        << QByteArray("\r\n@1\tX\r\n") << QByteArray("\\r\\n@1\\tX\\r\\n");
    QTest::addRow("backslash doubled") << QByteArray("a\\b") << QByteArray("a\\\\b");
    QTest::addRow("NUL, ESC and DEL")
        << QByteArray("\0\x1b\x7f", 3) << QByteArray("\\x00\\x1B\\x7F");
    QTest::addRow("Windows-1252 bytes as they are") << QByteArray("N\xe3o") << QByteArray("N\xe3o");
}

void TraceTest::escapes()
{
    QFETCH(QByteArray, text);
    QTEST(QByteArray::fromStdString(zentu::escapeTraceText(text.toStdString())), "escaped");
}

void TraceTest::marksWhatWasReceived_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks"); // as the reads cut them
    QTest::addColumn<int>("awaitedTag");
    QTest::addColumn<QStringList>("expected");

    // The trace must join the two reads into one line before marking it; the awaited tag 7
    // matches, so the line is marked "<".
    QTest::addRow("awaited answer cut in two")
        << QList<QByteArray>{"@7 O", "K 001\r\n"} << 7 << QStringList{"< @7 OK 001"};
    // Tag 6 arrives while 7 is awaited, so the line is logged as a late answer rather than as the
    // awaited reply.
    QTest::addRow("stale tag is a dropped late answer")
        << QList<QByteArray>{"@6 OK 001\r\n"} << 7
        << QStringList{"# late answer dropped: @6 OK 001"};
    QTest::addRow("answer while nothing waits")
        << QList<QByteArray>{"@6 OK\r\n"} << 0 << QStringList{"# late answer dropped: @6 OK"};
    // The empty lines around the event produce no entries; only the event line is marked "!".
    QTest::addRow("event between CR LFs")
        << QList<QByteArray>{"\r\n!Linha\r\n"} << 0 << QStringList{"! !Linha"};
    // Both the bare CR and the LF end a line, and "@9x" is not read as tag 9, so both lines are
    // marked "?" with their control bytes escaped.
    QTest::addRow("garbage shown escaped, bare CR ends a line")
        << QList<QByteArray>{QByteArray("\x01\x1b[2Jjunk\r@9x OK\n")} << 9
        << QStringList{"? \\x01\\x1B[2Jjunk", "? @9x OK"};
    QTest::addRow("control byte inside an answer still an answer")
        << QList<QByteArray>{QByteArray("@2 O\x07K\r\n")} << 2 << QStringList{"< @2 O\\x07K"};
    // A line with no line end produces no entry, even after the trace is destroyed.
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
    // Each frame is 2 + 7 + 200 + 2 = 211 bytes, and the loop keeps sending until the bytes sent
    // pass SizeLimit by 4096, so the limit must be reached.
    const std::string frame = "\r\n@1 RAW " + std::string(200, 'x') + "\r\n";
    for (std::size_t sent = 0; sent < LineTrace::SizeLimit + 4096; sent += frame.size())
        trace->sent(frame);
    // This note comes after the stop, so the last line must still be the stop mark.
    trace->note("after the limit");
    trace.reset();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.size() <= qint64(LineTrace::SizeLimit));
    const QByteArray all = file.readAll();
    QVERIFY(all.endsWith(" # trace stopped: size limit of 16 MiB reached\n"));
    // The stop mark must appear exactly once, even though many more frames arrived after the
    // limit.
    QCOMPARE(all.count("trace stopped"), 1);
}

void TraceTest::unsetTracesNothing()
{
    // An unset variable, an empty variable and an unopenable path must each give no trace; the
    // variable is cleared at the end so later tests do not see it.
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
