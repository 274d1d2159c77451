// zentu-run yield and report --html over a year of a busy line: 100,000 runs
// of 25 steps (2.5 million steps) on three stations and two scripts, with
// failures, retests, retried steps and five measurements a run, loaded into
// an SQLite file and into a PostgreSQL server the benchmark starts, each in
// one transaction. Prints each command's wall time and peak resident memory;
// not a test.
//   bench_report [RUNS [FILE [URI]]]   (default 100000 runs; FILE: the SQLite
//       file is made there and kept, for a closer look, and no server is
//       started; URI: a server, empty, to load and keep instead)
#include "Central.h"
#include "PgServer.h"
#include "Results.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int StepsARun = 25;

// Rows of one table, written many to a statement.
class Loader
{
public:
    // parent: the loader of the rows these name, written before them.
    Loader(Store &store, Record table, int rowsAStatement, Loader *parent = nullptr)
        : store_(store), table_(recordTable(table)), rowsAStatement_(rowsAStatement),
          parent_(parent)
    {
    }

    // A row by its columns' names; a column not named is empty text (or,
    // for a newer schema's columns, what a device's run would hold).
    void add(const QMap<QString, SqlValue> &row)
    {
        for (const Column &c : table_.columns) {
            const QString name = QLatin1String(c.name);
            if (row.contains(name))
                values_.append(row.value(name));
            else if (name == u"line")
                values_.append(QStringLiteral("device"));
            else if (name == u"lo_num" || name == u"hi_num") {
                const auto number = limitNumber(sqlText(
                    row.value(name == u"lo_num" ? QStringLiteral("low") : QStringLiteral("high"))));
                values_.append(number ? SqlValue(*number) : SqlValue());
            } else
                values_.append(QString());
        }
        if (++rows_ == rowsAStatement_)
            flush();
    }

    void flush()
    {
        if (parent_) {
            parent_->flush();
            error = parent_->error;
        }
        if (rows_ == 0 || !error.isEmpty())
            return;
        error = store_.exec(insertStatement(table_, rows_, false),
                            {values_.constData(), size_t(values_.size())});
        values_.clear();
        rows_ = 0;
    }

    QString error;

private:
    Store &store_;
    const TableSpec &table_;
    int rowsAStatement_;
    Loader *parent_;
    QList<SqlValue> values_;
    int rows_ = 0;
};

struct MeasuredStep
{
    const char *step, *low, *high, *unit;
    double mean, spread;
};

// Five measurements, one drifting to its high limit.
const MeasuredStep Measured[] = {
    {"getRXLevel in 4..6 dB", "4", "6", "dB", 5.0, 0.25},
    {"getTXLevel in -3..3 dB", "-3", "3", "dB", 0.4, 0.6},
    {"getLineVoltage in 44..52 V", "44", "52", "V", 48.0, 1.0},
    {"getLoopCurrent in 18..30 mA", "18", "30", "mA", 29.2, 0.5},
    {"getDialTime in 80..120 ms", "80", "120", "ms", 95.0, 5.0},
};

QString load(Store &store, int runs)
{
    QRandomGenerator random(2026);
    Loader units(store, Record::Units, 200), runRows(store, Record::Runs, 100, &units),
        steps(store, Record::Steps, 200, &runRows),
        measurements(store, Record::Measurements, 200, &steps),
        attempts(store, Record::Attempts, 200, &steps);
    const QString stations[] = {"ST1", "ST2", "ST3"};
    const QString scripts[] = {"board.zs", "final.zs"};
    const QDateTime yearStart(QDate(2026, 1, 1), QTime(6, 0), Qt::UTC);
    if (QString why = store.exec(QStringLiteral("BEGIN")); !why.isEmpty())
        return why;
    int unit = 0;
    QString retest; // a unit that failed, tested again next on the same station
    int retestStation = 0;
    for (int r = 0; r < runs; ++r) {
        QString serial = retest;
        if (serial.isEmpty()) {
            serial = QStringLiteral("SN-%1").arg(++unit, 7, 10, QLatin1Char('0'));
            units.add({{"serial", serial}, {"first_seen", QString()}});
        }
        const int station = retest.isEmpty() ? r % 3 : retestStation;
        retest.clear();
        const QString &script = scripts[station == 2 ? 1 : 0];
        // Spread over the year, in order.
        const QDateTime started =
            yearStart.addSecs(qint64(r) * 365 * 86400 / runs + random.bounded(60));
        const QDateTime ended = started.addMSecs(20000 + random.bounded(25000));
        // One run in twelve fails a step; a failed unit is mostly tested again.
        const int failing = random.bounded(12) == 0 ? random.bounded(StepsARun) : -1;
        const bool error = failing >= 0 && random.bounded(4) == 0;
        const bool interrupted = failing < 0 && random.bounded(500) == 0;
        if (failing >= 0 && random.bounded(5) != 0) {
            retest = serial;
            retestStation = station;
        }
        const QString runId = QStringLiteral("run-%1").arg(r, 7, 10, QLatin1Char('0'));
        const QString result = failing < 0 ? QStringLiteral("pass")
                               : error     ? QStringLiteral("error")
                                           : QStringLiteral("fail");
        runRows.add(
            {{"run_id", runId},
             {"serial", serial},
             {"serial_from", QStringLiteral("label")},
             {"port", QStringLiteral("FIX%1").arg(1 + r % 4)},
             {"station", stations[station]},
             {"operator", QStringLiteral("ana")},
             {"script", script},
             {"script_sha256", QString(64, script == u"board.zs" ? u'a' : u'b')},
             {"runner_version", QStringLiteral("1.0")},
             {"library_version", QStringLiteral("1.2.0")},
             {"firmware", QStringLiteral("2.1.0")},
             {"device_id", QStringLiteral("001")},
             {"started_at", isoTime(started)},
             {"ended_at", isoTime(ended)},
             {"status", interrupted ? QStringLiteral("interrupted") : QStringLiteral("complete")},
             {"result", result},
             {"reason", QString()}});
        for (int s = 0; s < StepsARun; ++s) {
            const bool measured = s < 5;
            const bool fails = s == failing;
            QString step = QStringLiteral("getId == 001"), answer = QStringLiteral("001");
            double value = 0;
            if (measured) {
                const MeasuredStep &m = Measured[s];
                // A sum of uniforms: near enough a normal for a histogram.
                double sum = 0;
                for (int i = 0; i < 6; ++i)
                    sum += random.generateDouble() - 0.5;
                value = m.mean + m.spread * sum * 1.4;
                if (fails)
                    value = QString::fromLatin1(m.high).toDouble() + m.spread;
                step = QString::fromLatin1(m.step);
                answer = QString::number(value, 'f', 2);
                value = answer.toDouble();
            } else if (s % 5 == 1) {
                step = QStringLiteral("getVersionInfo >= 2.1.0");
                answer = fails ? QStringLiteral("2.0.9") : QStringLiteral("2.1.0");
            } else if (s % 5 == 2) {
                step = QStringLiteral("checkConnectionStatus");
                answer = QStringLiteral("true");
            } else if (fails) {
                answer = QStringLiteral("002");
            }
            const QString outcome = !fails  ? QStringLiteral("pass")
                                    : error ? QStringLiteral("error")
                                            : QStringLiteral("fail");
            steps.add({{"run_id", runId},
                       {"seq", qint64(s)},
                       {"repetition", qint64(1)},
                       {"line", qint64(s + 2)},
                       {"step", QStringLiteral("%1").arg(step)},
                       {"outcome", outcome},
                       {"answer", error && fails ? QStringLiteral("false") : answer},
                       {"expected", QString()},
                       {"note", error && fails ? QStringLiteral("no answer") : QString()},
                       {"ms", 40.0 + random.bounded(400)}});
            if (measured)
                measurements.add({{"run_id", runId},
                                  {"seq", qint64(s)},
                                  {"value", value},
                                  {"low", QString::fromLatin1(Measured[s].low)},
                                  {"high", QString::fromLatin1(Measured[s].high)},
                                  {"unit", QString::fromLatin1(Measured[s].unit)}});
            // One step in a hundred passes on its second attempt.
            if (!fails && !measured && random.bounded(100) == 0)
                for (const qint64 attempt : {1, 2})
                    attempts.add({{"run_id", runId},
                                  {"seq", qint64(s)},
                                  {"attempt", attempt},
                                  {"outcome",
                                   attempt == 1 ? QStringLiteral("fail") : QStringLiteral("pass")},
                                  {"answer", answer},
                                  {"note", QString()},
                                  {"ms", 50.0}});
        }
    }
    // The parents before the children that name them.
    for (Loader *l : {&units, &runRows, &steps, &measurements, &attempts}) {
        l->flush();
        if (!l->error.isEmpty())
            return l->error;
    }
    return store.exec(QStringLiteral("COMMIT"));
}

// A command's wall time and its peak resident memory, its own and its
// children's (zentu-run report becomes zentu-report in the same process).
void measure(const char *what, const QStringList &args)
{
    QList<QByteArray> bytes;
    for (const QString &a : args)
        bytes.append(a.toLocal8Bit());
    QList<char *> argv;
    for (QByteArray &b : bytes)
        argv.append(b.data());
    argv.append(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    // Only the figures are printed: what the command writes goes nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::printf("%-40s could not start\n", what);
        return;
    }
    int status = 0;
    rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    std::printf("%-40s %7.2f s %7.1f MB%s\n", what, double(timer.nsecsElapsed()) / 1e9,
                double(usage.ru_maxrss) / 1024.0,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)");
    std::fflush(stdout);
}

void commands(const char *store, const QString &db, const QString &html)
{
    const QString run = QStringLiteral(ZENTU_RUN_PATH);
    measure(qPrintable(QStringLiteral("%1: zentu-run yield").arg(store)),
            {run, "yield", "--db", db, "--csv"});
    measure(qPrintable(QStringLiteral("%1: zentu-run yield --by day").arg(store)),
            {run, "yield", "--db", db, "--by", "day", "--csv"});
    measure(qPrintable(QStringLiteral("%1: zentu-run report --html").arg(store)),
            {run, "report", "--db", db, "--html", html});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    const QString kept = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    std::printf("%d runs of %d steps\n", runs, StepsARun);

    const QString file = kept.isEmpty() ? dir.filePath("records.db") : kept;
    {
        ResultsDatabase db;
        QElapsedTimer timer;
        timer.start();
        QString why = db.open(file);
        if (why.isEmpty())
            why = load(db, runs);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(why));
            return 1;
        }
        std::printf("%-40s %7.2f s %7.1f MB file\n", "SQLite: loaded", timer.elapsed() / 1000.0,
                    double(QFileInfo(file).size()) / 1048576.0);
    }
    commands("SQLite", file, dir.filePath("report-sqlite.html"));
    const QString keptServer = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (!kept.isEmpty() && keptServer.isEmpty())
        return 0;

    PgServer server;
    if (!keptServer.isEmpty()) {
    } else if (const QString why = server.start(); !why.isEmpty()) {
        std::printf("PostgreSQL: %s\n", qPrintable(why));
        return 0;
    } else {
        qputenv("PGPASSFILE", server.writePassFile(dir.path()).toLocal8Bit());
    }
    const QString uri = keptServer.isEmpty() ? server.uri() : keptServer;
    {
        CentralDatabase central;
        QElapsedTimer timer;
        timer.start();
        QString why = central.connect(uri);
        // The schema as a runner makes it on a new server.
        for (const QString &statement : createStatements(Dialect::Postgres))
            if (why.isEmpty())
                why = central.exec(statement);
        if (why.isEmpty())
            why = central.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                                   .arg(SchemaVersion));
        if (why.isEmpty())
            why = load(central, runs);
        if (why.isEmpty())
            // As a server that has held a year of runs is: vacuumed, its
            // statistics known (the first reads after a load rewrite pages).
            why = central.exec(QStringLiteral("VACUUM ANALYZE"));
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(why));
            return 1;
        }
        std::printf("%-40s %7.2f s\n", "PostgreSQL: loaded", timer.elapsed() / 1000.0);
    }
    commands("PostgreSQL", uri, dir.filePath("report-postgres.html"));
    return 0;
}
