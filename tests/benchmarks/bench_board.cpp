// zentu-board's figures, printed, never asserted: a unit's end to its event
// on the stream (median, max); a line of 20 stations of 8 fixtures at a unit
// a second with 100 streams open (the board's CPU and memory over a while);
// start to a full state over a server of many runs.
//   bench_board [SECONDS of load, 60] [RUNS held, 1000000]
#include "Http.h"
#include "PgServer.h"
#include "records/Central.h"
#include "records/LineNotices.h"
#include "records/Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

QTemporaryDir work;

struct Board
{
    QProcess process;
    quint16 port = 0;
};

bool startBoard(Board &board, const PgServer &server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSFILE", server.writePassFile(work.path()));
    board.process.setProcessEnvironment(env);
    board.process.start(ZENTU_BOARD_PATH,
                        {"--db", server.uri(), "--listen", "127.0.0.1:0", "--include-simulated"});
    if (!board.process.waitForReadyRead(10000))
        return false;
    const QByteArray said = board.process.readLine().trimmed();
    board.port = quint16(said.mid(said.lastIndexOf(':') + 1).chopped(1).toUInt());
    return board.port > 0;
}

// Until the board has read the server: ms, or -1.
qint64 untilReached(quint16 port, int boundMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < boundMs) {
        const QJsonObject s = QJsonDocument::fromJson(body(get(port, "/state"))).object();
        if (s["server"]["reached"].toBool() && !s["figures"]["shiftStart"].isNull())
            return t.elapsed();
        QThread::msleep(10);
    }
    return -1;
}

// utime + stime in clock ticks, and the resident set in KiB.
std::pair<qint64, qint64> usage(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    stat.open(QIODevice::ReadOnly);
    const QList<QByteArray> f = stat.readAll().split(')').value(1).trimmed().split(' ');
    QFile status(QString("/proc/%1/status").arg(pid));
    status.open(QIODevice::ReadOnly);
    qint64 rss = 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            rss = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return {f.value(11).toLongLong() + f.value(12).toLongLong(), rss};
}

QString notice(const QString &station, const QString &event, const QString &port,
               const QString &extra = {})
{
    return QString(R"({"station":"%1","event":"%2","port":"%3","serial":"SN-%4"%5})")
        .arg(station, event, port)
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(extra);
}

void notify(CentralDatabase &db, const QString &payload)
{
    const SqlValue params[] = {QString::fromLatin1(LineChannel), payload};
    db.exec("SELECT pg_notify(?, ?)", params);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const qint64 held = argc > 2 ? std::atoll(argv[2]) : 1000000;
    PgServer server;
    if (const QString why = server.start(); !why.isEmpty()) {
        std::fprintf(stderr, "bench_board: %s\n", qPrintable(why));
        return 1;
    }
    qputenv("PGPASSFILE", server.writePassFile(work.path()).toLocal8Bit());
    CentralDatabase db;
    if (const QString why = db.connect(server.uri()); !why.isEmpty()) {
        std::fprintf(stderr, "bench_board: %s\n", qPrintable(why));
        return 1;
    }
    for (const QString &sql : createStatements(Dialect::Postgres))
        db.exec(sql);
    db.exec(QStringLiteral("INSERT INTO schema_version VALUES (%1)").arg(SchemaVersion));

    // A year of runs, spread evenly, the newest now, as a line writes them:
    // each unit run twice at one of 20 stations. Made by the server in a few
    // statements: the indexes after the rows, and unit_tests from them at
    // once as the migration makes it, not by its trigger a run at a time.
    // The runs' key and the references to and from them are held back as
    // well, and made again after, each checked in one pass: a reference
    // checked row by row costs the server a trigger a run.
    QElapsedTimer filling;
    filling.start();
    CentralDatabase slow(nullptr, 3600);
    slow.connect(server.uri());
    QStringList fill;
    for (const QString &index : indexNames(Dialect::Postgres))
        fill.append("DROP INDEX " + index);
    fill.append("ALTER TABLE runs DROP CONSTRAINT runs_pkey CASCADE");
    fill.append("ALTER TABLE runs DROP CONSTRAINT runs_serial_fkey");
    fill.append("ALTER TABLE runs DISABLE TRIGGER unit_tests_kept");
    fill.append(QString("INSERT INTO units SELECT 'SN-' || i, '2026-01-01T00:00:00.000Z' "
                        "FROM generate_series(0, %1 / 2) i")
                    .arg(held));
    fill.append(QString("INSERT INTO runs SELECT md5(i::text)::uuid::text, 'SN-' || (i / 2), "
                        "'label', 'U' || (i % 8), 'linha-' || (i / 2 % 20), 'op', 'check.zs', "
                        "repeat('0', 64), '1', '1', '1', '001', "
                        "to_char(now() AT TIME ZONE 'UTC' - (%1 - i) * interval '1 year' / %1, "
                        "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                        "to_char(now() AT TIME ZONE 'UTC' - (%1 - i) * interval '1 year' / %1 + "
                        "interval '20 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                        "'complete', CASE WHEN i % 10 = 0 THEN 'fail' ELSE 'pass' END, '', "
                        "'device' FROM generate_series(1, %1) i")
                    .arg(held));
    fill.append(QString("INSERT INTO unit_tests ") +
                unitTestsSelect(QStringLiteral("runs r"), QStringLiteral("r.")));
    fill.append("ALTER TABLE runs ENABLE TRIGGER unit_tests_kept");
    fill.append("ALTER TABLE runs ADD PRIMARY KEY (run_id)");
    for (const TableSpec &t : schemaTables())
        for (const ForeignKey &f : t.references)
            if (!t.localOnly && (qstrcmp(t.name, "runs") == 0 || qstrcmp(f.table, "runs") == 0))
                fill.append(QString("ALTER TABLE %1 ADD FOREIGN KEY (%2) REFERENCES %3 (%4)")
                                .arg(t.name, f.columns, f.table, f.to));
    fill += createStatements(Dialect::Postgres);
    fill.append("VACUUM ANALYZE");
    for (const QString &sql : std::as_const(fill))
        if (const QString why = slow.exec(sql); !why.isEmpty()) {
            std::fprintf(stderr, "bench_board: %s\n", qPrintable(why));
            return 1;
        }
    std::printf("%lld runs made on the server in %.1f s\n", held, filling.elapsed() / 1000.0);
    Board board;
    QElapsedTimer started;
    started.start();
    if (!startBoard(board, server))
        return 1;
    const qint64 reached = untilReached(board.port);
    std::printf("start to a full state over %lld runs: %lld ms\n", held,
                reached < 0 ? -1 : started.elapsed());

    // A unit's end to its event on a stream.
    const int stream = connectTo(board.port);
    sendAll(stream, "GET /events HTTP/1.1\r\nHost: b\r\n\r\n");
    readFrom(stream, 2000, "event: state");
    std::vector<double> delays;
    for (int i = 0; i < 50; ++i) {
        const QString run = QString("end-%1").arg(i);
        QElapsedTimer t;
        t.start();
        notify(db, QString(R"({"station":"linha-0","event":"ended","port":"U1","serial":"%1",)"
                           R"("result":"pass","status":"complete"})")
                       .arg(run));
        const QByteArray got = readFrom(stream, 5000, run.toUtf8());
        if (got.contains(run.toUtf8()))
            delays.push_back(t.nsecsElapsed() / 1e6);
        QThread::msleep(20);
    }
    ::close(stream);
    std::sort(delays.begin(), delays.end());
    if (!delays.empty())
        std::printf("a unit's end to its event: median %.1f ms, max %.1f ms (%zu of 50)\n",
                    delays[delays.size() / 2], delays.back(), delays.size());

    // 100 streams, read as browsers do, on a thread of their own.
    std::vector<int> streams;
    for (int i = 0; i < 100; ++i) {
        streams.push_back(connectTo(board.port));
        sendAll(streams.back(), "GET /events HTTP/1.1\r\nHost: b\r\n\r\n");
    }
    std::atomic_bool reading = true;
    std::thread readers([&] {
        std::vector<pollfd> fds;
        for (int fd : streams)
            fds.push_back({fd, POLLIN, 0});
        char buf[65536];
        while (reading)
            if (::poll(fds.data(), fds.size(), 100) > 0)
                for (pollfd &p : fds)
                    if (p.revents & POLLIN) [[maybe_unused]]
                        ssize_t n = ::read(p.fd, buf, sizeof buf);
    });

    // 20 stations of 8 fixtures, a unit a second across the line: its start,
    // five steps, its end, and its run in the table.
    const qint64 pid = board.process.processId();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    auto [cpu0, rss0] = usage(pid);
    QElapsedTimer load;
    load.start();
    qint64 lastCpu = cpu0, lastAt = 0;
    std::printf("load: 20 stations x 8 fixtures, a unit a second, 100 streams\n");
    for (int unit = 0; load.elapsed() < seconds * 1000LL; ++unit) {
        const QString station = QString("linha-%1").arg(unit % 20);
        const QString port = QString("U%1").arg(unit / 20 % 8);
        notify(db, notice(station, "started", port));
        for (int s = 0; s < 5; ++s)
            notify(db, notice(station, "step", port,
                              QString(R"(,"step":"getRXLevel in 3..5 #%1")").arg(s)));
        const QString id = QString("load-%1").arg(unit);
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        const SqlValue run[] = {id, port, station, now, now};
        db.exec("INSERT INTO runs VALUES (?, 'SN-BENCH', 'label', ?, ?, 'op', 'check.zs', "
                "repeat('0', 64), '1', '1', '1', '001', ?, ?, 'complete', 'pass', '', 'device')",
                run);
        notify(db, notice(station, "ended", port, R"(,"result":"pass","status":"complete")"));
        const qint64 at = load.elapsed();
        if (at - lastAt >= 10000) {
            const auto [cpu, rss] = usage(pid);
            std::printf("  %3llds: CPU %.2f %% of a core, RSS %.1f MB\n", at / 1000,
                        100.0 * double(cpu - lastCpu) / ticks / ((at - lastAt) / 1000.0),
                        rss / 1024.0);
            std::fflush(stdout);
            lastCpu = cpu;
            lastAt = at;
        }
        QThread::msleep(std::max<qint64>(0, (unit + 1) * 1000LL - load.elapsed()));
    }
    const auto [cpu1, rss1] = usage(pid);
    std::printf("over %d s: CPU %.2f %% of a core, RSS %.1f MB at start, %.1f MB at end\n", seconds,
                100.0 * double(cpu1 - cpu0) / ticks / seconds, rss0 / 1024.0, rss1 / 1024.0);
    reading = false;
    readers.join();
    for (int fd : streams)
        ::close(fd);
    board.process.terminate();
    board.process.waitForFinished(10000);
    return 0;
}
