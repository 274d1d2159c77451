#include "Results.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Version 1. A later version adds its migration from this one beside it.
const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS units ("
    " serial TEXT PRIMARY KEY,"
    " first_seen TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS runs ("
    " run_id TEXT PRIMARY KEY,"
    " serial TEXT NOT NULL REFERENCES units (serial),"
    " serial_from TEXT NOT NULL CHECK (serial_from IN ('label', 'device')),"
    " port TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " operator TEXT NOT NULL,"
    " script TEXT NOT NULL,"
    " script_sha256 TEXT NOT NULL,"
    " runner_version TEXT NOT NULL,"
    " library_version TEXT NOT NULL,"
    " firmware TEXT NOT NULL,"
    " device_id TEXT NOT NULL,"
    " started_at TEXT NOT NULL,"
    " ended_at TEXT NOT NULL,"
    " status TEXT NOT NULL CHECK (status IN ('complete', 'aborted', 'interrupted')),"
    " result TEXT NOT NULL CHECK (result IN ('pass', 'fail', 'error')),"
    " reason TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS runs_by_unit ON runs (serial, started_at)",
    "CREATE TABLE IF NOT EXISTS steps ("
    " run_id TEXT NOT NULL REFERENCES runs (run_id),"
    " seq INTEGER NOT NULL,"
    " repetition INTEGER NOT NULL,"
    " line INTEGER NOT NULL,"
    " step TEXT NOT NULL,"
    " outcome TEXT NOT NULL CHECK (outcome IN ('pass', 'fail', 'error')),"
    " answer TEXT NOT NULL,"
    " expected TEXT NOT NULL,"
    " note TEXT NOT NULL,"
    " ms DOUBLE PRECISION NOT NULL,"
    " PRIMARY KEY (run_id, seq))",
    "CREATE TABLE IF NOT EXISTS measurements ("
    " run_id TEXT NOT NULL,"
    " seq INTEGER NOT NULL,"
    " value DOUBLE PRECISION," // null: the answer was no number
    " low TEXT NOT NULL,"
    " high TEXT NOT NULL,"
    " PRIMARY KEY (run_id, seq),"
    " FOREIGN KEY (run_id, seq) REFERENCES steps (run_id, seq))",
    "CREATE TABLE IF NOT EXISTS attempts ("
    " run_id TEXT NOT NULL,"
    " seq INTEGER NOT NULL,"
    " attempt INTEGER NOT NULL,"
    " outcome TEXT NOT NULL CHECK (outcome IN ('pass', 'fail', 'error')),"
    " answer TEXT NOT NULL,"
    " note TEXT NOT NULL,"
    " ms DOUBLE PRECISION NOT NULL,"
    " PRIMARY KEY (run_id, seq, attempt),"
    " FOREIGN KEY (run_id, seq) REFERENCES steps (run_id, seq))",
};

// A prepared statement, its values bound in order and each step's columns read
// as text: a NULL as a null QString, anything else never null.
class Statement
{
public:
    Statement(sqlite3 *db, const QString &sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt_, nullptr) != SQLITE_OK)
            error_ = QString::fromUtf8(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(const QString &text)
    {
        // Held until the statement has run, so SQLite need not copy it again.
        const QByteArray &utf8 = texts_.emplace_back(text.toUtf8());
        // Never null: a null QString binds as ''.
        return check(
            sqlite3_bind_text(stmt_, ++bound_, utf8.constData(), int(utf8.size()), SQLITE_STATIC));
    }
    Statement &bind(qint64 value) { return check(sqlite3_bind_int64(stmt_, ++bound_, value)); }
    Statement &bind(int value) { return bind(qint64(value)); }
    Statement &bind(std::optional<double> value)
    {
        return check(value ? sqlite3_bind_double(stmt_, ++bound_, *value)
                           : sqlite3_bind_null(stmt_, ++bound_));
    }

    // The next row; false at the end or on an error.
    bool next()
    {
        if (!error_.isEmpty())
            return false;
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            error_ = QString::fromUtf8(sqlite3_errmsg(db_));
        return rc == SQLITE_ROW;
    }
    // Runs it to the end, then makes it ready to bind and run again. Empty, or why not.
    QString run()
    {
        while (next()) {
        }
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        texts_.clear();
        bound_ = 0;
        return std::exchange(error_, QString());
    }
    QStringList row() const
    {
        QStringList values;
        for (int i = 0; i < sqlite3_column_count(stmt_); ++i)
            values.append(text(i));
        return values;
    }
    QString text(int column) const
    {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
            return {};
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        const QString value = QString::fromUtf8(bytes, sqlite3_column_bytes(stmt_, column));
        return value.isNull() ? QStringLiteral("") : value;
    }
    QString error() const { return error_; }

private:
    Statement &check(int rc)
    {
        if (rc != SQLITE_OK && error_.isEmpty())
            error_ = QString::fromUtf8(sqlite3_errmsg(db_));
        return *this;
    }

    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
    int bound_ = 0;
    std::vector<QByteArray> texts_;
    QString error_;
};

// Runs sql, statements without values or rows; empty, or why not.
QString exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    const QString why = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return why;
}

using Value = std::variant<QString, qint64, std::optional<double>>;

// Rows of one table, a hundred to a statement: SQLite spends more on running a
// statement than on a row (the outcome's CHECK builds its list once a statement).
class Inserter
{
public:
    Inserter(sqlite3 *db, const Table &table)
        : db_(db), table_(table), width_(QByteArrayView(table.columns).count(',') + 1)
    {
    }
    void add(std::initializer_list<Value> row)
    {
        Q_ASSERT(qsizetype(row.size()) == width_);
        values_.insert(values_.end(), row);
    }
    // Inserts every row added. Empty, or why not.
    QString finish()
    {
        std::optional<Statement> full; // prepared once, run again and again
        for (qsizetype first = 0; first < qsizetype(values_.size());
             first += RowsAStatement * width_) {
            const qsizetype rows =
                std::min(RowsAStatement, (qsizetype(values_.size()) - first) / width_);
            std::optional<Statement> partial;
            if (rows < RowsAStatement)
                partial.emplace(db_, insert(rows));
            else if (!full)
                full.emplace(db_, insert(rows));
            Statement &statement = partial ? *partial : *full;
            for (qsizetype i = first; i < first + rows * width_; ++i)
                std::visit([&](const auto &v) { statement.bind(v); }, values_[size_t(i)]);
            if (QString why = statement.run(); !why.isEmpty())
                return why;
        }
        return {};
    }

private:
    static constexpr qsizetype RowsAStatement = 100;

    QString insert(qsizetype rows) const
    {
        const QString row =
            u'(' + QStringLiteral("?, ").repeated(width_ - 1) + QStringLiteral("?)");
        return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
            .arg(QLatin1String(table_.name), QLatin1String(table_.columns),
                 QStringList(rows, row).join(QStringLiteral(", ")));
    }

    sqlite3 *db_;
    const Table &table_;
    qsizetype width_;
    std::vector<Value> values_;
};

} // namespace

const Table RecordTables[5] = {
    {"units", "serial, first_seen"},
    {"runs", "run_id, serial, serial_from, port, station, operator, script, script_sha256, "
             "runner_version, library_version, firmware, device_id, started_at, ended_at, "
             "status, result, reason"},
    {"steps", "run_id, seq, repetition, line, step, outcome, answer, expected, note, ms"},
    {"measurements", "run_id, seq, value, low, high"},
    {"attempts", "run_id, seq, attempt, outcome, answer, note, ms"},
};

const QStringList &schemaStatements()
{
    static const QStringList statements = [] {
        QStringList all;
        for (const char *statement : Schema)
            all.append(QString::fromLatin1(statement));
        return all;
    }();
    return statements;
}

QString ResultsDatabase::select(const QString &sql, const QStringList &params,
                                QList<QStringList> &rows) const
{
    Statement query(db_, sql);
    for (const QString &p : params)
        query.bind(p);
    while (query.next())
        rows.append(query.row());
    return query.error();
}

QStringList ResultsDatabase::unforwarded() const
{
    Statement query(db_, QStringLiteral("SELECT run_id FROM runs WHERE run_id NOT IN "
                                        "(SELECT run_id FROM forwarded) ORDER BY started_at"));
    QStringList ids;
    while (query.next())
        ids.append(query.text(0));
    return ids;
}

QString ResultsDatabase::markForwarded(const QString &runId)
{
    return Statement(db_, QStringLiteral("INSERT OR IGNORE INTO forwarded (run_id) VALUES (?)"))
        .bind(runId)
        .run();
}

QList<QStringList> ResultsDatabase::rows(const char *table, const QString &runId) const
{
    const QString name = QString::fromLatin1(table);
    const QString where =
        name == u"units" ? QStringLiteral("serial = (SELECT serial FROM runs WHERE run_id = ?)")
                         : QStringLiteral("run_id = ?");
    const Table *t = std::find_if(std::begin(RecordTables), std::end(RecordTables),
                                  [&](const Table &t) { return name == QLatin1String(t.name); });
    Statement query(
        db_,
        QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(QLatin1String(t->columns), name, where));
    query.bind(runId);
    QList<QStringList> rows;
    while (query.next())
        rows.append(query.row());
    return rows;
}

ResultsDatabase::ResultsDatabase() = default;

ResultsDatabase::~ResultsDatabase()
{
    sqlite3_close_v2(db_);
}

QString ResultsDatabase::open(const QString &path)
{
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db_));
    // SQLite falls back to reading a file it may not write: found now, not after the run.
    if (sqlite3_db_readonly(db_, "main") == 1)
        return QStringLiteral("the file is read-only");
    // Runners of one station and the ports of one run share the file.
    sqlite3_busy_timeout(db_, 10000);
    {
        Statement wal(db_, QStringLiteral("PRAGMA journal_mode = WAL"));
        if (!wal.next())
            return wal.error().isEmpty() ? QStringLiteral("the file takes no write-ahead log")
                                         : wal.error();
        if (wal.text(0) != u"wal")
            return QStringLiteral("the file takes no write-ahead log");
    }
    // WAL: readers never wait for a writer. NORMAL: a commit costs no sync of
    // its own; the copy of the log into the file, when the last runner ends
    // or the log grows long, syncs both. A killed runner loses nothing it
    // wrote; only a power cut before that copy can.
    exec(db_, "PRAGMA synchronous = NORMAL");
    // The log is kept, emptied, when the runner ends: a run that had to
    // create it would also sync it and its directory, and delete it after.
    int keep = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    exec(db_, "PRAGMA journal_size_limit = 0");
    exec(db_, "PRAGMA foreign_keys = ON");

    // A file that has its schema needs no write to open: the common case costs a read.
    const auto version = [this](QString *why) {
        Statement query(db_, QStringLiteral("SELECT max(version) FROM schema_version"));
        const QString value = query.next() ? query.text(0) : QString();
        if (why)
            *why = query.error();
        return value;
    };
    if (version(nullptr) == QString::number(SchemaVersion))
        return {};
    // Made once, whoever comes first: the schema is only ever made in a write transaction.
    if (QString why = exec(db_, "BEGIN IMMEDIATE"); !why.isEmpty())
        return why;
    // The local file alone says which runs the central server has.
    static const QString forwarded = QStringLiteral(
        "CREATE TABLE IF NOT EXISTS forwarded (run_id TEXT PRIMARY KEY REFERENCES runs (run_id))");
    const auto makeSchema = [&]() -> QString {
        for (const QString &statement : schemaStatements() + QStringList{forwarded})
            if (QString why = exec(db_, statement.toUtf8().constData()); !why.isEmpty())
                return why;
        QString why;
        const QString found = version(&why);
        if (!why.isEmpty())
            return why;
        if (found.isNull())
            return Statement(db_, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"))
                .bind(SchemaVersion)
                .run();
        if (found.toInt() > SchemaVersion)
            return QStringLiteral("schema version %1 is newer than this runner's %2")
                .arg(found)
                .arg(SchemaVersion);
        return {};
    };
    if (QString why = makeSchema(); !why.isEmpty()) {
        exec(db_, "ROLLBACK");
        return why;
    }
    return exec(db_, "COMMIT");
}

QString ResultsDatabase::write(const Station &station, const UnitRun &run)
{
    if (QString why = exec(db_, "BEGIN IMMEDIATE"); !why.isEmpty())
        return why;
    QString why = Statement(db_, QStringLiteral("INSERT INTO units (serial, first_seen) "
                                                "VALUES (?, ?) ON CONFLICT (serial) DO NOTHING"))
                      .bind(run.serial())
                      .bind(isoTime(run.startedAt))
                      .run();
    Inserter runs(db_, RecordTables[1]);
    runs.add({run.runId, run.serial(), run.serialFrom(), run.port, station.station,
              station.operatorName, station.script, station.scriptSha256, station.runnerVersion,
              station.libraryVersion, run.firmware, run.deviceId, isoTime(run.startedAt),
              isoTime(run.endedAt), statusName(run.status), outcomeName(run.result()), run.reason});
    Inserter steps(db_, RecordTables[2]), measurements(db_, RecordTables[3]),
        attempts(db_, RecordTables[4]);
    for (qsizetype i = 0; i < run.steps.size(); ++i) {
        const StepRecord &s = run.steps[i];
        const qint64 seq = i + 1;
        steps.add({run.runId, seq, qint64(s.repetition), qint64(s.line), s.step,
                   outcomeName(s.outcome), s.answer, s.expected, s.note, s.ms});
        if (s.measured) // a null value: the answer was no number
            measurements.add({run.runId, seq, s.value, s.low, s.high});
        for (qsizetype n = 0; n < s.attempts.size(); ++n) {
            const AttemptRecord &a = s.attempts[n];
            attempts.add(
                {run.runId, seq, qint64(n + 1), outcomeName(a.outcome), a.answer, a.note, a.ms});
        }
    }
    // Each table after the one its rows refer to.
    for (Inserter *rows : {&runs, &steps, &measurements, &attempts})
        if (why.isEmpty())
            why = rows->finish();
    if (!why.isEmpty()) {
        exec(db_, "ROLLBACK");
        return why;
    }
    return exec(db_, "COMMIT");
}

void DatabaseReporter::runEnded(const UnitRun &run)
{
    if (const QString why = db_.write(station_, run); !why.isEmpty() && error_.isEmpty())
        error_ = why;
    else if (why.isEmpty())
        written_.append(run.runId);
}
