/*
 * Stores finished unit runs in a SQLite file through Qt SQL and reads them back for forwarding.
 * ResultsDatabase::open must succeed first: it creates the schema and the forwarded table once, in
 * a write transaction. Every later query looks up the same connection by the name name_. write
 * stores a unit, its run, and the run's steps, measurements and attempts in one transaction, so a
 * run is stored whole or not at all. DatabaseReporter builds a UnitRun per port from portStarted,
 * unitRead and step calls, chooses the serial at runEnded, and writes the run then.
 */
#include "Results.h"

#include "Expectation.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <iterator>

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

// Every helper reports a failure as the driver's error text, so an empty string always means
// success.
QString failure(const QSqlQuery &query)
{
    return query.lastError().text();
}

// A null QString binds as NULL; a text column takes it as empty.
QVariant bound(const QVariant &value)
{
    // For example, a default-constructed note reaches a NOT NULL text column as "". A null double
    // (a measurement's value) is not a QString, so it stays NULL.
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QStringLiteral("");
    return value;
}

// Runs text with values bound in order; empty, or why not.
QString exec(QSqlQuery &query, const QString &text, const QVariantList &values = {})
{
    // Values bind positionally, so their order must match the ? placeholders. After a SELECT the
    // query is left before its first row for the caller's next().
    if (!query.prepare(text))
        return failure(query);
    for (const QVariant &v : values)
        query.addBindValue(bound(v));
    return query.exec() ? QString() : failure(query);
}

} // namespace

// One entry per data table, with columns in schema order, so that rows() returns whole records.
// schema_version and forwarded are not listed.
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
    // Built once, on the first call, from the Latin-1 Schema array.
    static const QStringList statements = [] {
        QStringList all;
        for (const char *statement : Schema)
            all.append(QString::fromLatin1(statement));
        return all;
    }();
    return statements;
}

// Binds params as text in order and appends each result row to rows without clearing it first. A
// NULL cell becomes a null QString. Returns the error text, or empty.
QString ResultsDatabase::select(const QString &sql, const QStringList &params,
                                QList<QStringList> &rows) const
{
    // false: the connection is only looked up, not opened, so open() must already have succeeded.
    QSqlQuery query(QSqlDatabase::database(name_, false));
    // The rows are read once in order, so no result cache is kept.
    query.setForwardOnly(true);
    QVariantList values;
    for (const QString &p : params)
        values.append(p);
    if (QString why = exec(query, sql, values); !why.isEmpty())
        return why;
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(query.isNull(i) ? QString() : query.value(i).toString());
        rows.append(row);
    }
    return {};
}

// Returns the ids of runs not yet in forwarded, oldest start first. A failed query is not
// reported; it yields an empty list.
QStringList ResultsDatabase::unforwarded() const
{
    QSqlQuery query(QSqlDatabase::database(name_, false));
    exec(query, QStringLiteral("SELECT run_id FROM runs WHERE run_id NOT IN "
                               "(SELECT run_id FROM forwarded) ORDER BY started_at"));
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

// OR IGNORE makes a repeat mark of the same run return empty rather than a key error.
QString ResultsDatabase::markForwarded(const QString &runId)
{
    QSqlQuery query(QSqlDatabase::database(name_, false));
    return exec(query, QStringLiteral("INSERT OR IGNORE INTO forwarded (run_id) VALUES (?)"),
                {runId});
}

QList<QStringList> ResultsDatabase::rows(const char *table, const QString &runId) const
{
    const QString name = QString::fromLatin1(table);
    // The units table has no run_id, so its one row is found through the run's serial.
    const QString where =
        name == u"units" ? QStringLiteral("serial = (SELECT serial FROM runs WHERE run_id = ?)")
                         : QStringLiteral("run_id = ?");
    // Finds the table's column list by name. For example, "steps" gives SELECT run_id, seq, … ms
    // FROM steps WHERE run_id = ?.
    const Table *t = std::find_if(std::begin(RecordTables), std::end(RecordTables),
                                  [&](const Table &t) { return name == QLatin1String(t.name); });
    QSqlQuery query(QSqlDatabase::database(name_, false));
    exec(query,
         QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(QLatin1String(t->columns), name, where),
         {runId});
    QList<QStringList> rows;
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < query.record().count(); ++i) {
            const QString text = query.value(i).toString();
            // Null only for a NULL: an empty text stays a text.
            row.append(query.isNull(i) ? QString() : text.isNull() ? QStringLiteral("") : text);
        }
        rows.append(row);
    }
    return rows;
}

// Always UTC in one fixed ISO form with milliseconds, so sorting these texts, as ORDER BY
// started_at does, follows time order.
QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// An Error step wins at once, then any Fail. For example, Pass, Fail, Error gives Error, and Pass,
// Fail gives Fail. With no steps, an Aborted run gives Error and a Complete one gives Pass.
StepOutcome UnitRun::result() const
{
    bool failed = false;
    for (const StepRecord &s : steps) {
        if (s.outcome == StepOutcome::Error)
            return StepOutcome::Error;
        failed = failed || s.outcome == StepOutcome::Fail;
    }
    // Aborted by what no step shows: a port that would not open, a lost worker.
    if (status == RunStatus::Aborted && !failed)
        return StepOutcome::Error;
    return failed ? StepOutcome::Fail : StepOutcome::Pass;
}

// A fresh UUID as the connection name keeps each ResultsDatabase in one process on its own Qt
// connection.
ResultsDatabase::ResultsDatabase() : name_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

ResultsDatabase::~ResultsDatabase()
{
    // Closed before removal, by the same name that open() registered.
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
}

// Returns empty when the file is ready, else why not. The order is driver, file, WAL, a read-only
// fast path, and otherwise schema creation.
QString ResultsDatabase::open(const QString &path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    if (!db.isValid())
        return QStringLiteral("no SQLite driver for Qt (Debian: libqt6sql6-sqlite)");
    db.setDatabaseName(path);
    // Runners of one station and the ports of one run share the file.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open())
        return db.lastError().text();
    QSqlQuery query(db);
    // WAL: readers never wait for a writer. NORMAL: a commit survives a killed
    // process, and costs no fsync of its own.
    if (QString why = exec(query, QStringLiteral("PRAGMA journal_mode = WAL")); !why.isEmpty())
        return why;
    if (!query.next() || query.value(0).toString() != u"wal")
        return QStringLiteral("the file takes no write-ahead log");
    exec(query, QStringLiteral("PRAGMA synchronous = NORMAL"));
    exec(query, QStringLiteral("PRAGMA foreign_keys = ON"));

    // A file that has its schema needs no write to open: the common case costs a read.
    if (exec(query, QStringLiteral("SELECT max(version) FROM schema_version")).isEmpty() &&
        query.next() && !query.isNull(0) && query.value(0).toInt() == SchemaVersion) {
        // Releases the statement so no read stays open on the connection.
        query.finish();
        return {};
    }
    // Made once, whoever comes first: the schema is only ever made in a write transaction.
    if (QString why = exec(query, QStringLiteral("BEGIN IMMEDIATE")); !why.isEmpty())
        return why;
    // The local file alone says which runs the central server has.
    static const QString forwarded = QStringLiteral(
        "CREATE TABLE IF NOT EXISTS forwarded (run_id TEXT PRIMARY KEY REFERENCES runs (run_id))");
    // Each statement is CREATE … IF NOT EXISTS, so a file with part of the schema is completed
    // without error. forwarded comes last because it references runs.
    for (const QString &statement : schemaStatements() + QStringList{forwarded})
        if (QString why = exec(query, statement); !why.isEmpty()) {
            db.rollback();
            return why;
        }
    // Read again inside the transaction, because another runner may have written the version after
    // the fast path failed. No row: this process is first and records SchemaVersion. Newer:
    // refuse. Equal or older: left as it stands.
    exec(query, QStringLiteral("SELECT max(version) FROM schema_version"));
    const QVariant version = query.next() ? query.value(0) : QVariant();
    QString why;
    if (version.isNull())
        why = exec(query, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"),
                   {SchemaVersion});
    else if (version.toInt() > SchemaVersion)
        why = QStringLiteral("schema version %1 is newer than this runner's %2")
                  .arg(version.toInt())
                  .arg(SchemaVersion);
    if (!why.isEmpty()) {
        exec(query, QStringLiteral("ROLLBACK"));
        return why;
    }
    // The COMMIT's own error text, if any, becomes the result.
    return exec(query, QStringLiteral("COMMIT"));
}

// One BEGIN IMMEDIATE transaction covers the unit, the run, and each step with its measurement and
// attempts. The first error rolls all of it back. ON CONFLICT DO NOTHING keeps the unit's
// first_seen from its earliest stored run.
QString ResultsDatabase::write(const Station &station, const UnitRun &run)
{
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    QSqlQuery query(db);
    if (QString why = exec(query, QStringLiteral("BEGIN IMMEDIATE")); !why.isEmpty())
        return why;
    QString why = exec(query,
                       QStringLiteral("INSERT INTO units (serial, first_seen) VALUES (?, ?) "
                                      "ON CONFLICT (serial) DO NOTHING"),
                       {run.serial, isoTime(run.startedAt)});
    if (why.isEmpty())
        why = exec(query,
                   QStringLiteral(
                       "INSERT INTO runs (run_id, serial, serial_from, port, station, operator, "
                       "script, script_sha256, runner_version, library_version, firmware, "
                       "device_id, started_at, ended_at, status, result, reason) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {run.runId, run.serial, run.serialFrom, run.port, station.station,
                    station.operatorName, station.script, station.scriptSha256,
                    station.runnerVersion, station.libraryVersion, run.firmware, run.deviceId,
                    isoTime(run.startedAt), isoTime(run.endedAt), statusName(run.status),
                    outcomeName(run.result()), run.reason});
    // Prepared once and rebound by index for every step. The prepare results are not checked here.
    QSqlQuery step(db), measurement(db), attempt(db);
    step.prepare(
        QStringLiteral("INSERT INTO steps (run_id, seq, repetition, line, step, outcome, "
                       "answer, expected, note, ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    measurement.prepare(QStringLiteral(
        "INSERT INTO measurements (run_id, seq, value, low, high) VALUES (?, ?, ?, ?, ?)"));
    attempt.prepare(QStringLiteral("INSERT INTO attempts (run_id, seq, attempt, outcome, answer, "
                                   "note, ms) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // The loop stops at the first error, and it runs no step at all if the unit or run insert
    // failed.
    for (qsizetype seq = 0; seq < run.steps.size() && why.isEmpty(); ++seq) {
        const StepRecord &s = run.steps[seq];
        // seq is the 1-based position in run.steps, so the third step is seq 3. Its measurement
        // and attempts reuse that seq to meet the composite foreign keys.
        const QVariantList values{
            run.runId, seq + 1,    s.repetition, s.line, s.step, outcomeName(s.outcome),
            s.answer,  s.expected, s.note,       s.ms};
        for (qsizetype i = 0; i < values.size(); ++i)
            step.bindValue(int(i), bound(values[i]));
        if (!step.exec()) {
            why = failure(step);
            break;
        }
        if (s.measured) {
            // An answer that is no decimal number binds a typed null double, which bound() leaves
            // alone, so value is stored as NULL.
            const std::optional<double> value = decimalNumber(s.answer);
            const QVariantList m{run.runId, seq + 1,
                                 value ? QVariant(*value) : QVariant(QMetaType::fromType<double>()),
                                 s.low, s.high};
            for (qsizetype i = 0; i < m.size(); ++i)
                measurement.bindValue(int(i), bound(m[i]));
            if (!measurement.exec())
                why = failure(measurement);
        }
        // Attempts are numbered from 1 in recorded order.
        for (qsizetype n = 0; n < s.attempts.size() && why.isEmpty(); ++n) {
            const AttemptRecord &a = s.attempts[n];
            const QVariantList v{run.runId, seq + 1, n + 1, outcomeName(a.outcome),
                                 a.answer,  a.note,  a.ms};
            for (qsizetype i = 0; i < v.size(); ++i)
                attempt.bindValue(int(i), bound(v[i]));
            if (!attempt.exec())
                why = failure(attempt);
        }
    }
    if (!why.isEmpty()) {
        exec(query, QStringLiteral("ROLLBACK"));
        return why;
    }
    return exec(query, QStringLiteral("COMMIT"));
}

// Keeps a reference to db, so db must outlive this reporter. Station and serials are copied.
DatabaseReporter::DatabaseReporter(ResultsDatabase &db, const Station &station,
                                   const QMap<QString, QString> &serials)
    : db_(db), station_(station), serials_(serials)
{
}

void DatabaseReporter::portStarted(const QString &port)
{
    // operator[] creates the port's UnitRun. A new run id and start time are set on each call.
    UnitRun &run = runs_[port];
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.port = port;
    run.startedAt = QDateTime::currentDateTimeUtc();
}

void DatabaseReporter::unitRead(const QString &port, const QString &firmware,
                                const QString &deviceId)
{
    // operator[] creates an entry even for a port never started.
    runs_[port].firmware = firmware;
    runs_[port].deviceId = deviceId;
}

void DatabaseReporter::step(const StepRecord &step)
{
    // Steps are kept in arrival order, which becomes their seq when written.
    runs_[step.port].steps.append(step);
}

void DatabaseReporter::runEnded(const QString &port, RunStatus status, const QString &reason)
{
    auto it = runs_.find(port);
    // A port with no collected state writes nothing.
    if (it == runs_.end())
        return;
    // Moved out and erased, so a second runEnded for the same port writes nothing twice.
    UnitRun run = std::move(*it);
    runs_.erase(it);
    run.endedAt = QDateTime::currentDateTimeUtc();
    run.status = status;
    run.reason = reason;
    // A label serial for the port wins, stored as "label". Otherwise deviceId is used, or, when
    // that is empty, "unknown on " plus the port, both stored as "device".
    if (const QString label = serials_.value(port); !label.isEmpty()) {
        run.serial = label;
        run.serialFrom = QStringLiteral("label");
    } else {
        // Known by what it says of itself, or, silent, by its port.
        run.serial = run.deviceId.isEmpty() ? QStringLiteral("unknown on ") + port : run.deviceId;
        run.serialFrom = QStringLiteral("device");
    }
    // Only the first failure is kept in error_. Each stored run's id goes into written_.
    if (const QString why = db_.write(station_, run); !why.isEmpty() && error_.isEmpty())
        error_ = why;
    else if (why.isEmpty())
        written_.append(run.runId);
}
