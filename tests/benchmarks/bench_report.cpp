// zentu-run yield and report --html over the records of a busy line, made as
// a line makes them: 100,000 runs of 25 steps over 60 days on three stations
// and two scripts, each written by the runner's own writer, one transaction a
// run: measurements with limits and units, one drifting to its limit over the
// weeks, a version step, steps of three attempts, fails, errors, aborted and
// interrupted runs, retests. The same rows are then loaded into a PostgreSQL
// server the benchmark starts. Prints each command's wall time and peak
// resident memory beside its floor: the same figures from plain SQL, in the
// store's own shell. Not a test.
//   bench_report [--plans] [RUNS[,RUNS...] [FILE [URI]]]
//     RUNS: 100000 by default; several, each in turn, so that growth shows.
//     FILE: the SQLite file is made there and kept, and no server is started;
//     URI too: that empty server is loaded and kept instead. A FILE or URI
//     that already holds runs is measured as it is, nothing written: the
//     same records for two builds in turn (ZENTU_RUN).
//     --plans: the report's statements on the server with their plans as
//     run (EXPLAIN ANALYZE, by auto_explain), every one over 50 ms.
//   ZENTU_RUN: the zentu-run measured (another build's, to compare); else
//   this build's.
#include "PgServer.h"
#include "records/Central.h"
#include "records/Results.h"
#include "records/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

constexpr int StepsARun = 25;
constexpr int Days = 60;

// Rows of one table, written many to a statement.
class Loader
{
public:
    Loader(Store &store, Record table, int rowsAStatement)
        : store_(store), table_(recordTable(table)), rowsAStatement_(rowsAStatement),
          keepExisting_(table == Record::Units)
    {
    }

    void add(const SqlRow &row)
    {
        values_.append(row);
        ++rows_;
    }
    bool full() const { return rows_ >= rowsAStatement_; }

    QString flush()
    {
        if (rows_ > 0 && error_.isEmpty())
            error_ = store_.exec(insertStatement(table_, rows_, keepExisting_),
                                 {values_.constData(), size_t(values_.size())});
        values_.clear();
        rows_ = 0;
        return error_;
    }

private:
    Store &store_;
    const TableSpec &table_;
    int rowsAStatement_;
    bool keepExisting_; // a unit's row comes with each of its runs
    QList<SqlValue> values_;
    int rows_ = 0;
    QString error_;
};

struct MeasuredStep
{
    const char *step, *low, *high, *unit;
    double mean, spread;
};

// Five measurements; the loop current drifts from mid-range to its high limit.
const MeasuredStep Measured[] = {
    {"getRXLevel in 4..6 dB", "4", "6", "dB", 5.0, 0.25},
    {"getTXLevel in -3..3 dB", "-3", "3", "dB", 0.4, 0.6},
    {"getLineVoltage in 44..52 V", "44", "52", "V", 48.0, 1.0},
    {"getLoopCurrent in 18..30 mA", "18", "30", "mA", 24.0, 0.5},
    {"getDialTime in 80..120 ms", "80", "120", "ms", 95.0, 5.0},
};
constexpr int Drifting = 3;

// A step that is no measurement: the script's text, its expectation and the
// answer that passes.
struct PlainStep
{
    const char *step, *expected, *answer;
    bool attempts; // 3x: every attempt kept
};

const PlainStep Plain[] = {
    {"getId == 001", "== 001", "001", false},
    {"checkConnectionStatus", "", "true", false},
    {"3x getHookState == on", "== on", "on", true},
    {"getLineType == POTS", "== POTS", "POTS", false},
};

StepRecord plainStep(const PlainStep &p, int line)
{
    StepRecord s;
    s.port = QStringLiteral("FIX1");
    s.line = line;
    s.step = QString::fromLatin1(p.step);
    s.expected = QString::fromLatin1(p.expected);
    s.answer = QString::fromLatin1(p.answer);
    s.outcome = StepOutcome::Pass;
    if (p.attempts)
        s.attempts.append({StepOutcome::Pass, s.answer, {}, 0});
    return s;
}

// A run's steps, as the engine hands them over: a version step, the five
// measurements, then the plain steps in turn. failing: the step that fails
// (-1: none), error: with no answer; stopAt: the steps an aborted run got to.
QList<StepRecord> runSteps(QRandomGenerator &random, double drift, int failing, bool error,
                           int stopAt)
{
    QList<StepRecord> steps;
    for (int i = 0; i < stopAt; ++i) {
        const int line = i + 2;
        const bool fails = i == failing;
        StepRecord s;
        if (i == 0) {
            // Most devices answer the version as written; some as "2.1",
            // a number the store could take the limit for.
            s = plainStep({"getVersionInfo >= 2.1.0", ">= 2.1.0", "2.1.0", false}, line);
            if (random.bounded(20) == 0)
                s.answer = QStringLiteral("2.1");
            if (fails)
                s.answer = QStringLiteral("2.0.9");
            s.measured = true;
            s.low = QStringLiteral("2.1.0");
            if (s.answer == u"2.1")
                s.value = 2.1;
        } else if (i <= 5) {
            const MeasuredStep &m = Measured[i - 1];
            // A sum of uniforms: near enough a normal for a histogram.
            double sum = 0;
            for (int k = 0; k < 6; ++k)
                sum += random.generateDouble() - 0.5;
            double value = m.mean + m.spread * sum * 1.4 + (i - 1 == Drifting ? drift : 0);
            if (fails)
                value = QString::fromLatin1(m.high).toDouble() + m.spread;
            s.port = QStringLiteral("FIX1");
            s.line = line;
            s.step = QString::fromLatin1(m.step);
            s.expected = s.step.mid(s.step.indexOf(QLatin1String(" in ")) + 1);
            s.answer = QString::number(value, 'f', 2);
            s.measured = true;
            s.value = s.answer.toDouble();
            s.low = QString::fromLatin1(m.low);
            s.high = QString::fromLatin1(m.high);
            s.unit = QString::fromLatin1(m.unit);
            s.outcome = value > QString::fromLatin1(m.high).toDouble() ? StepOutcome::Fail
                                                                       : StepOutcome::Pass;
        } else {
            s = plainStep(Plain[i % 4], line);
            // One step of three attempts in fifty passes on its second.
            if (!s.attempts.isEmpty() && !fails && random.bounded(50) == 0)
                s.attempts.prepend({StepOutcome::Fail, QStringLiteral("off"), {}, 0});
            if (fails)
                s.answer = QStringLiteral("002");
        }
        if (fails) {
            s.outcome = error ? StepOutcome::Error : StepOutcome::Fail;
            if (error) {
                s.answer.clear();
                s.value.reset();
                s.note = QStringLiteral("no answer");
            }
            for (AttemptRecord &a : s.attempts)
                a = {s.outcome, s.answer, s.note, 0};
            for (int k = int(s.attempts.size()); k > 0 && k < 3; ++k)
                s.attempts.append(s.attempts.back());
        }
        s.ms = 40.0 + random.bounded(400);
        for (AttemptRecord &a : s.attempts)
            a.ms = s.ms / double(s.attempts.size());
        steps.append(s);
    }
    return steps;
}

// Runs as a line writes them, each in a transaction of its own; their ids in
// the order written.
QString writeRuns(ResultsDatabase &db, int runs, QStringList &ids)
{
    QRandomGenerator random(2026);
    const Station stations[] = {
        {"ST1", "ana", "board.zs", QString(64, u'a'), "1.0", "1.2.0"},
        {"ST2", "rui", "board.zs", QString(64, u'a'), "1.0", "1.2.0"},
        {"ST3", "bia", "final.zs", QString(64, u'b'), "1.0", "1.2.0"},
    };
    const QDateTime start(QDate(2026, 10, 1), QTime(6, 0), Qt::UTC);
    int unit = 0;
    QString retest; // a unit that failed, tested again next on the same station
    int retestStation = 0;
    for (int r = 0; r < runs; ++r) {
        const double along = double(r) / runs; // of the 60 days
        UnitRun run;
        run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        run.label = retest.isEmpty() ? QStringLiteral("SN-%1").arg(++unit, 7, 10, QLatin1Char('0'))
                                     : retest;
        const int station = retest.isEmpty() ? r % 3 : retestStation;
        retest.clear();
        run.port = QStringLiteral("FIX%1").arg(1 + r % 4);
        run.firmware = QStringLiteral("2.1.0");
        run.deviceId = QStringLiteral("001");
        run.startedAt = start.addSecs(qint64(along * Days * 86400) + random.bounded(60));
        // One run in twelve fails a step, a quarter of those with no answer;
        // a failed unit is mostly tested again.
        const int failing = random.bounded(12) == 0 ? random.bounded(StepsARun) : -1;
        const bool error = failing >= 0 && random.bounded(4) == 0;
        int stopAt = StepsARun;
        if (failing < 0 && random.bounded(500) == 0) {
            run.status = RunStatus::Interrupted;
            stopAt = 1 + random.bounded(StepsARun - 1);
        } else if (failing < 0 && random.bounded(300) == 0) {
            run.status = RunStatus::Aborted;
            run.reason = QStringLiteral("the port closed");
            stopAt = 1 + random.bounded(StepsARun - 1);
        }
        if (failing >= 0 && random.bounded(5) != 0) {
            retest = run.label;
            retestStation = station;
        }
        double ms = 1500;
        for (const StepRecord &s : runSteps(random, 5.5 * along, failing, error, stopAt)) {
            run.add(s, true);
            ms += s.ms;
        }
        run.endedAt = run.startedAt.addMSecs(qint64(ms));
        if (const QString why = db.write(stations[station], run); !why.isEmpty())
            return why;
        ids.append(run.runId);
    }
    return {};
}

// The file's rows on the server, run by run in the order written, many to a
// statement, in one transaction.
QString copyRuns(ResultsDatabase &file, Store &server, const QStringList &ids)
{
    std::vector<Loader> loaders;
    for (const Record table : RecordOrder)
        loaders.emplace_back(server, table, table == Record::Runs ? 100 : 500);
    // The parents before the children that name them.
    const auto flush = [&loaders] {
        QString why;
        for (Loader &l : loaders)
            if (why.isEmpty())
                why = l.flush();
        return why;
    };
    QString why = server.exec(QStringLiteral("BEGIN"));
    for (const QString &id : ids) {
        for (size_t t = 0; t < loaders.size() && why.isEmpty(); ++t) {
            QList<SqlRow> rows;
            why = file.rows(RecordOrder[t], id, rows);
            for (const SqlRow &row : std::as_const(rows))
                loaders[t].add(row);
        }
        if (why.isEmpty() &&
            std::any_of(loaders.begin(), loaders.end(), [](const Loader &l) { return l.full(); }))
            why = flush();
        if (!why.isEmpty())
            return why;
    }
    why = flush();
    return why.isEmpty() ? server.exec(QStringLiteral("COMMIT")) : why;
}

// A command's wall time, its peak resident memory and its processor time,
// its own and its children's (zentu-run report becomes zentu-report in the same process).
// The child starts on this process's memory until it runs the command, so a
// peak below this process's own (printed first) reads as that.
// input: a file for its standard input; errors: where its standard error goes.
void measure(const QString &what, const QStringList &args, const QString &input = {},
             const QString &errors = QStringLiteral("/dev/null"))
{
    QList<QByteArray> bytes;
    for (const QString &a : args)
        bytes.append(a.toLocal8Bit());
    QList<char *> argv;
    for (QByteArray &b : bytes)
        argv.append(b.data());
    argv.append(nullptr);
    const QByteArray in = input.isEmpty() ? QByteArray("/dev/null") : input.toLocal8Bit();
    const QByteArray err = errors.toLocal8Bit();
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    // Only the figures are printed: what the command writes goes nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::printf("%-46s could not start\n", qPrintable(what));
        return;
    }
    int status = 0;
    rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    std::printf("%-46s %7.2f s %7.1f MB %7.2f s CPU%s\n", qPrintable(what),
                double(timer.nsecsElapsed()) / 1e9, double(usage.ru_maxrss) / 1024.0,
                seconds(usage.ru_utime) + seconds(usage.ru_stime),
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)");
    std::fflush(stdout);
}

// The floors: the same figures from plain SQL, in the store's own shell.
// The yield: each unit's first and last counted run by its start, then
// their results by day; the report: the yield, every measurement's n, mean,
// spread, least and greatest, the failing steps and each unit's test time.
QString yieldFloor(bool byDay)
{
    return QStringLiteral(
               "WITH c AS (SELECT station, script, serial, started_at, run_id, "
               "status = 'complete' AND result = 'pass' AS passed FROM runs "
               "WHERE status <> 'interrupted' AND line = 'device'), "
               "f AS (SELECT station, script, serial, min(started_at) AS first, "
               "max(started_at) AS last FROM c GROUP BY station, script, serial) "
               "SELECT f.station, f.script, %1 count(*), sum(CASE WHEN a.passed THEN 1 ELSE 0 "
               "END), sum(CASE WHEN b.passed THEN 1 ELSE 0 END) FROM f "
               "JOIN c a ON a.station = f.station AND a.script = f.script AND a.serial = "
               "f.serial AND a.started_at = f.first "
               "JOIN c b ON b.station = f.station AND b.script = f.script AND b.serial = "
               "f.serial AND b.started_at = f.last GROUP BY f.station, f.script %2;\n")
        .arg(byDay ? QStringLiteral("substr(f.first, 1, 10),") : QString(),
             byDay ? QStringLiteral(", substr(f.first, 1, 10)") : QString());
}

QString reportFloor(bool server)
{
    const QString seconds =
        server ? QStringLiteral("EXTRACT(EPOCH FROM CAST(ended_at AS TIMESTAMPTZ) - "
                                "CAST(started_at AS TIMESTAMPTZ))")
               : QStringLiteral("(julianday(ended_at) - julianday(started_at)) * 86400.0");
    return yieldFloor(false) + yieldFloor(true) +
           QStringLiteral(
               "SELECT r.script, s.line, s.step, m.low, m.high, m.unit, count(*), avg(m.value), "
               "min(m.value), max(m.value), sum(m.value * m.value) FROM measurements m "
               "JOIN steps s ON s.run_id = m.run_id AND s.seq = m.seq JOIN runs r ON r.run_id = "
               "m.run_id WHERE m.value IS NOT NULL AND r.line = 'device' "
               "GROUP BY r.script, s.line, s.step, m.low, m.high, m.unit;\n"
               "SELECT r.script, s.line, s.step, s.outcome, s.answer, count(*) FROM steps s "
               "JOIN runs r ON r.run_id = s.run_id WHERE s.outcome <> 'pass' AND r.line = "
               "'device' GROUP BY r.script, s.line, s.step, s.outcome, s.answer;\n"
               "SELECT script, serial, sum(") +
           seconds + QStringLiteral(") FROM runs WHERE line = 'device' GROUP BY script, serial;\n");
}

QString zentuRun()
{
    return qEnvironmentVariable("ZENTU_RUN", QStringLiteral(ZENTU_RUN_PATH));
}

void commands(const QString &store, const QString &db, const QString &dir, bool server)
{
    const QString run = zentuRun();
    rusage self = {};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("%-46s %7s   %7.1f MB\n",
                qPrintable(store + QStringLiteral(": the benchmark itself")), "",
                double(self.ru_maxrss) / 1024.0);
    const auto floor = [&](const QString &name, const QString &sql) {
        const QString file = QDir(dir).filePath(name);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(sql.toUtf8()) < 0 || !out.flush()) {
            std::printf("%-46s cannot write %s\n", "floor", qPrintable(file));
            return;
        }
        out.close();
        if (server)
            measure(QStringLiteral("%1:   its floor, plain SQL").arg(store),
                    {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db}, file);
        else
            measure(QStringLiteral("%1:   its floor, plain SQL").arg(store),
                    {"sqlite3", "-bail", db}, file);
    };
    measure(QStringLiteral("%1: zentu-run yield").arg(store), {run, "yield", "--db", db, "--csv"});
    floor(QStringLiteral("yield.sql"), yieldFloor(false));
    measure(QStringLiteral("%1: zentu-run yield --by day").arg(store),
            {run, "yield", "--db", db, "--by", "day", "--csv"});
    floor(QStringLiteral("yield-by-day.sql"), yieldFloor(true));
    measure(QStringLiteral("%1: zentu-run report --html").arg(store),
            {run, "report", "--db", db, "--html", QDir(dir).filePath("report.html")});
    floor(QStringLiteral("report.sql"), reportFloor(server));
}

// The report's statements on the server with their plans as they ran: a
// session of the report loads auto_explain, which sends its plans to the
// server's log, read back here.
void plans(PgServer &server, const QString &uri, const QString &dir)
{
    CentralDatabase central;
    QList<SqlRow> rows;
    QString why = central.connect(uri);
    if (why.isEmpty())
        why = central.exec(QStringLiteral("SELECT current_setting('data_directory')"), {}, &rows);
    // Its settings are known to a session that has loaded it.
    if (why.isEmpty())
        why = central.exec(QStringLiteral("LOAD 'auto_explain'"));
    if (why.isEmpty())
        for (const char *setting :
             {"logging_collector = on", "log_filename = 'plans.log'",
              "session_preload_libraries = 'auto_explain'", "auto_explain.log_analyze = on",
              "auto_explain.log_buffers = on", "auto_explain.log_min_duration = 50"})
            if (why.isEmpty())
                why = central.exec(QStringLiteral("ALTER SYSTEM SET ") + QLatin1String(setting));
    if (why.isEmpty()) {
        // The log's collector comes with a start.
        server.stop();
        why = server.resume();
    }
    if (!why.isEmpty()) {
        std::printf("plans: %s\n", qPrintable(why));
        return;
    }
    const QString log = QDir(sqlText(rows.value(0).value(0))).filePath("log/plans.log");
    // What the server logged before the report is not its.
    const qint64 before = QFileInfo(log).size();
    measure(QStringLiteral("PostgreSQL: report --html, its plans logged"),
            {zentuRun(), "report", "--db", uri, "--html", QDir(dir).filePath("report-plans.html")});
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(before)) {
        std::printf("plans: no log at %s\n", qPrintable(log));
        return;
    }
    std::printf("\nThe report's statements over 50 ms, as they ran:\n%s\n",
                file.readAll().constData());
}

// The runs a store already holds; 0 where it holds none or no table yet.
qint64 heldRuns(Store &store)
{
    QList<SqlRow> rows;
    if (!store.exec(QStringLiteral("SELECT count(*) FROM runs"), {}, &rows).isEmpty())
        return 0;
    const SqlValue count = rows.value(0).value(0);
    const auto *runs = std::get_if<qint64>(&count);
    return runs ? *runs : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool showPlans = args.removeAll(QStringLiteral("--plans")) > 0;
    QList<int> sizes;
    for (const QString &n : args.value(0, QStringLiteral("100000")).split(u','))
        sizes.append(std::max(1, n.toInt()));
    const QString kept = args.value(1), keptServer = args.value(2);
    for (const int runs : sizes) {
        QTemporaryDir dir;
        const QString file = kept.isEmpty() ? dir.filePath("records.db") : kept;
        ResultsDatabase db;
        QStringList ids;
        QElapsedTimer timer;
        timer.start();
        QString why = db.open(file);
        const qint64 held = why.isEmpty() ? heldRuns(db) : 0;
        if (why.isEmpty() && held == 0)
            why = writeRuns(db, runs, ids);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(why));
            return 1;
        }
        std::printf("%lld runs of up to %d steps over %d days\n", held > 0 ? held : qint64(runs),
                    StepsARun, Days);
        if (held > 0)
            std::printf("%-46s %7lld runs %7.1f MB file\n", "SQLite: kept, as it is", held,
                        double(QFileInfo(file).size()) / 1048576.0);
        else
            std::printf("%-46s %7.2f s %7.1f MB file\n", "SQLite: written run by run",
                        timer.elapsed() / 1000.0, double(QFileInfo(file).size()) / 1048576.0);
        commands(QStringLiteral("SQLite"), file, dir.path(), false);
        if (!kept.isEmpty() && keptServer.isEmpty())
            continue;

        PgServer server;
        if (!keptServer.isEmpty()) {
        } else if (why = server.start(); !why.isEmpty()) {
            std::printf("PostgreSQL: %s\n", qPrintable(why));
            continue;
        } else {
            qputenv("PGPASSFILE", server.writePassFile(dir.path()).toLocal8Bit());
        }
        const QString uri = keptServer.isEmpty() ? server.uri() : keptServer;
        {
            // The load's commit and the vacuum over 300,000 runs take
            // longer than a station waits for a statement.
            CentralDatabase central(nullptr, 3600);
            timer.restart();
            why = central.connect(uri);
            const qint64 onServer = why.isEmpty() ? heldRuns(central) : 0;
            // The schema as a runner makes it on a new server.
            for (const QString &statement : createStatements(Dialect::Postgres))
                if (why.isEmpty() && onServer == 0)
                    why = central.exec(statement);
            if (why.isEmpty() && onServer == 0)
                why =
                    central.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                                     .arg(SchemaVersion));
            if (why.isEmpty() && onServer == 0)
                why = copyRuns(db, central, ids);
            if (why.isEmpty() && onServer == 0)
                // As a server that has held a year of runs is: vacuumed, its
                // statistics known (the first reads after a load rewrite pages).
                why = central.exec(QStringLiteral("VACUUM ANALYZE"));
            if (!why.isEmpty()) {
                std::fprintf(stderr, "bench_report: %s\n", qPrintable(why));
                return 1;
            }
            if (onServer > 0)
                std::printf("%-46s %7lld runs\n", "PostgreSQL: kept, as it is", onServer);
            else
                std::printf("%-46s %7.2f s\n", "PostgreSQL: the same rows loaded",
                            timer.elapsed() / 1000.0);
        }
        commands(QStringLiteral("PostgreSQL"), uri, dir.path(), true);
        if (showPlans && keptServer.isEmpty())
            plans(server, uri, dir.path());
        std::printf("\n");
    }
    return 0;
}
