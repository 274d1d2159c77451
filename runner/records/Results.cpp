#include "Results.h"

#include <QFile>
#include <QStringEncoder>

#include <sqlite3.h>

#include <vector>

namespace {

// Runs sql, statements without values or rows; empty, or why not.
QString execPlain(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    const QString why = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return why;
}

SqlValue column(sqlite3_stmt *stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return std::monostate();
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    default: {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
        const QString text = QString::fromUtf8(bytes, sqlite3_column_bytes(stmt, i));
        return text.isNull() ? QStringLiteral("") : text;
    }
    }
}

// limitNumber as the file's SQL function, for the migration and the views
// that read an older file as migrated.
void limitNumberSql(sqlite3_context *context, int, sqlite3_value **values)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(values[0]));
    const std::optional<double> number =
        limitNumber(QString::fromUtf8(text, sqlite3_value_bytes(values[0])));
    if (number)
        sqlite3_result_double(context, *number);
    else
        sqlite3_result_null(context);
}

int addFunctions(sqlite3 *db)
{
    return sqlite3_create_function_v2(db, NumberFunction, 1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, limitNumberSql, nullptr, nullptr, nullptr);
}

// A file of another runner's, locked: wait in short turns, as SQLite's own
// handler does, but give up at once on a stop.
constexpr int BusyTimeoutMs = 10000;
constexpr int BusyTurnMs = 10;

} // namespace

// The values of one table's rows, a hundred to a statement: SQLite spends more
// on running a statement than on a row. Texts are held by the caller until
// finish(), and go to SQLite as UTF-8 from one buffer a statement.
class Inserter
{
public:
    Inserter(ResultsDatabase &db, Record table)
        : db_(db), table_(recordTable(table)), width_(qsizetype(table_.columns.size()))
    {
    }
    // Room for rows rows, so that adding them copies nothing.
    void reserve(qsizetype rows) { cells_.reserve(size_t(rows * width_)); }
    Inserter &text(const QString &value) { return add({&value, 0, 0, Text}); }
    Inserter &integer(qint64 value) { return add({nullptr, value, 0, Integer}); }
    Inserter &real(std::optional<double> value)
    {
        return add({nullptr, 0, value.value_or(0), value ? Real : Null});
    }
    // Inserts every row added. Empty, or why not.
    QString finish()
    {
        Q_ASSERT(cells_.size() % size_t(width_) == 0);
        const qsizetype rows = qsizetype(cells_.size()) / width_;
        for (qsizetype first = 0; first < rows; first += RowsAStatement)
            if (QString why = insert(first, std::min(RowsAStatement, rows - first)); !why.isEmpty())
                return why;
        return {};
    }

private:
    enum Kind { Null, Text, Integer, Real };
    struct Cell
    {
        const QString *text;
        qint64 integer;
        double real;
        Kind kind;
    };
    static constexpr qsizetype RowsAStatement = 100;

    Inserter &add(Cell cell)
    {
        cells_.push_back(cell);
        return *this;
    }

    QString insert(qsizetype first, qsizetype rows)
    {
        QString why;
        sqlite3_stmt *stmt = db_.inserting(table_, int(rows), why);
        if (!stmt)
            return why;
        const auto cells = std::span(cells_).subspan(size_t(first * width_), size_t(rows * width_));
        qsizetype bytes = 0;
        for (const Cell &c : cells)
            if (c.kind == Text)
                bytes += utf8_.requiredSpace(c.text->size());
        QByteArray buffer(bytes, Qt::Uninitialized);
        char *end = buffer.data();
        int rc = SQLITE_OK;
        for (int i = 0; i < int(cells.size()) && rc == SQLITE_OK; ++i) {
            const Cell &c = cells[size_t(i)];
            switch (c.kind) {
            case Text: {
                char *start = end;
                end = utf8_.appendToBuffer(start, *c.text);
                rc = sqlite3_bind_text(stmt, i + 1, start, int(end - start), SQLITE_STATIC);
                break;
            }
            case Integer:
                rc = sqlite3_bind_int64(stmt, i + 1, c.integer);
                break;
            case Real:
                rc = sqlite3_bind_double(stmt, i + 1, c.real);
                break;
            case Null:
                rc = sqlite3_bind_null(stmt, i + 1);
                break;
            }
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE)
            why = db_.lastError();
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return why;
    }

    ResultsDatabase &db_;
    const TableSpec &table_;
    qsizetype width_;
    std::vector<Cell> cells_;
    QStringEncoder utf8_{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};

ResultsDatabase::ResultsDatabase() = default;

ResultsDatabase::~ResultsDatabase()
{
    for (sqlite3_stmt *stmt : std::as_const(statements_))
        sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

QString ResultsDatabase::lastError() const
{
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

sqlite3_stmt *ResultsDatabase::prepared(const QString &sql, QString &why)
{
    if (sqlite3_stmt *stmt = statements_.value(sql))
        return stmt;
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
        why = lastError();
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.insert(sql, stmt);
    return stmt;
}

sqlite3_stmt *ResultsDatabase::inserting(const TableSpec &table, int rows, QString &why)
{
    // Found by table and size, without making its text again.
    const std::pair key(&table, rows);
    if (sqlite3_stmt *stmt = inserts_.value(key))
        return stmt;
    // A unit is made once; a run's rows are new, or something is wrong.
    sqlite3_stmt *stmt =
        prepared(insertStatement(table, rows, &table == &recordTable(Record::Units)), why);
    if (stmt)
        inserts_.insert(key, stmt);
    return stmt;
}

QString ResultsDatabase::exec(const QString &sql, std::span<const SqlValue> params,
                              QList<SqlRow> *rows)
{
    QString why;
    sqlite3_stmt *stmt = prepared(sql, why);
    if (!stmt)
        return why;
    // Held until the statement is reset, so SQLite need not copy them.
    std::vector<QByteArray> texts;
    texts.reserve(params.size());
    int rc = SQLITE_OK;
    for (int i = 0; i < int(params.size()) && rc == SQLITE_OK; ++i) {
        const SqlValue &v = params[size_t(i)];
        if (const auto *text = std::get_if<QString>(&v)) {
            const QByteArray &utf8 = texts.emplace_back(text->toUtf8());
            // Never null: an empty text binds as ''.
            rc = sqlite3_bind_text(stmt, i + 1, utf8.constData() ? utf8.constData() : "",
                                   int(utf8.size()), SQLITE_STATIC);
        } else if (const auto *integer = std::get_if<qint64>(&v)) {
            rc = sqlite3_bind_int64(stmt, i + 1, *integer);
        } else if (const auto *real = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(stmt, i + 1, *real);
        } else {
            rc = sqlite3_bind_null(stmt, i + 1);
        }
    }
    if (rc == SQLITE_OK && int(params.size()) != sqlite3_bind_parameter_count(stmt)) {
        why = QStringLiteral("%1 values for %2 parameters")
                  .arg(params.size())
                  .arg(sqlite3_bind_parameter_count(stmt));
        rc = SQLITE_MISUSE;
    }
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            if (rows) {
                SqlRow row;
                for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                    row.append(column(stmt, c));
                rows->append(row);
            }
    }
    if (rc != SQLITE_DONE && why.isEmpty())
        why = lastError();
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return why;
}

qint64 ResultsDatabase::changes() const
{
    return sqlite3_changes64(db_);
}

QString ResultsDatabase::select(const QString &sql, const QStringList &params,
                                QList<QStringList> &rows)
{
    QList<SqlRow> values;
    const QList<SqlValue> bound = sqlValues(params);
    const QString why = exec(sql, {bound.constData(), size_t(bound.size())}, &values);
    rows.append(sqlTexts(values));
    return why;
}

QString ResultsDatabase::unforwarded(QStringList &runIds)
{
    QList<SqlRow> rows;
    const QString why = exec(QStringLiteral("SELECT run_id FROM runs WHERE run_id NOT IN "
                                            "(SELECT run_id FROM forwarded) AND run_id NOT IN "
                                            "(SELECT run_id FROM set_aside) ORDER BY started_at"),
                             {}, &rows);
    for (const SqlRow &row : std::as_const(rows))
        runIds.append(sqlText(row.value(0)));
    return why;
}

QString ResultsDatabase::markForwarded(const QString &runId)
{
    const SqlValue id = runId;
    return exec(QStringLiteral("INSERT OR IGNORE INTO forwarded (run_id) VALUES (?)"), {&id, 1});
}

QString ResultsDatabase::setAside(const QString &runId, const QString &reason)
{
    const SqlValue values[] = {runId, isoTime(QDateTime::currentDateTimeUtc()), reason};
    return exec(QStringLiteral("INSERT OR IGNORE INTO set_aside (run_id, at, reason) "
                               "VALUES (?, ?, ?)"),
                values);
}

namespace {

// work's statements in one transaction: all of them, or none. Empty, or why not.
template <class Work> QString inOneTransaction(ResultsDatabase &db, Work work)
{
    QString why = db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (why.isEmpty())
        why = work();
    if (!why.isEmpty()) {
        db.exec(QStringLiteral("ROLLBACK"));
        return why;
    }
    return db.exec(QStringLiteral("COMMIT"));
}

} // namespace

QString ResultsDatabase::putBack(const QStringList &runIds)
{
    return inOneTransaction(*this, [&] {
        QString why;
        for (const QString &runId : runIds) {
            const SqlValue id = runId;
            for (const char *table : {"dropped", "set_aside"})
                if (why.isEmpty())
                    why = exec(QStringLiteral("DELETE FROM %1 WHERE run_id = ?").arg(table),
                               {&id, 1});
        }
        return why;
    });
}

QString ResultsDatabase::drop(const QStringList &runIds)
{
    const QString at = isoTime(QDateTime::currentDateTimeUtc());
    return inOneTransaction(*this, [&] {
        QString why;
        for (const QString &runId : runIds) {
            const SqlValue values[] = {at, runId};
            if (why.isEmpty())
                why = exec(QStringLiteral("INSERT OR IGNORE INTO dropped (run_id, at) SELECT "
                                          "run_id, ? FROM set_aside WHERE run_id = ?"),
                           values);
        }
        return why;
    });
}

QString ResultsDatabase::backlog(Backlog &backlog)
{
    // A file no runner has written since set_aside (or dropped) came has none
    // set aside (or dropped); opened only to read, it is not given the table.
    QList<SqlRow> rows;
    bool setAside = false, dropped = false;
    for (auto [name, has] : {std::pair{"set_aside", &setAside}, std::pair{"dropped", &dropped}}) {
        const SqlValue table = QString::fromLatin1(name);
        if (QString why = exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                              "'table' AND name = ?"),
                               {&table, 1}, &rows);
            !why.isEmpty())
            return why;
        *has = sqlText(rows.value(0).value(0)) != u"0";
        rows.clear();
    }
    QString why =
        exec(QStringLiteral("SELECT count(*), min(started_at) FROM runs WHERE run_id NOT "
                            "IN (SELECT run_id FROM forwarded)") +
                 (setAside ? QStringLiteral(" AND run_id NOT IN (SELECT run_id FROM set_aside)")
                           : QString()),
             {}, &rows);
    if (!why.isEmpty())
        return why;
    backlog.waiting = int(sqlText(rows.value(0).value(0)).toLongLong());
    backlog.oldest = sqlText(rows.value(0).value(1));
    if (!setAside)
        return {};
    rows.clear();
    why = exec(QStringLiteral("SELECT s.run_id, s.at, s.reason, %1 FROM set_aside s %2 "
                              "ORDER BY s.at, s.run_id")
                   .arg(dropped ? QStringLiteral("d.at") : QStringLiteral("NULL"),
                        dropped ? QStringLiteral("LEFT JOIN dropped d ON d.run_id = s.run_id")
                                : QString()),
               {}, &rows);
    for (const QStringList &r : sqlTexts(rows))
        (r.value(3).isNull() ? backlog.setAside : backlog.dropped)
            .append(r.value(3).isNull() ? r.mid(0, 3) : r);
    return why;
}

QString ResultsDatabase::rows(Record table, const QString &runId, QList<SqlRow> &rows)
{
    const TableSpec &t = recordTable(table);
    const QString where =
        t.runKey == RunKey::Serial
            ? QStringLiteral("serial = (SELECT serial FROM runs WHERE run_id = ?)")
            : QStringLiteral("run_id = ?");
    const SqlValue id = runId;
    return exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4")
                    .arg(columnList(t), QLatin1String(t.name), where, QLatin1String(t.primaryKey)),
                {&id, 1}, &rows);
}

QString ResultsDatabase::openForReading(const QString &path)
{
    // SQLite makes a missing -wal and -shm for a reader of a file in WAL mode
    // where it may. With no log the file has nothing a log would add (a
    // writer keeps one while it writes): it is read as it stands, unlocked.
    const bool logged = QFile::exists(path + QStringLiteral("-wal"));
    const QByteArray uri = "file:" + QFile::encodeName(path).toPercentEncoding("/") +
                           (logged ? "?mode=ro" : "?mode=ro&immutable=1");
    if (sqlite3_open_v2(uri.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK)
        return lastError();
    sqlite3_busy_timeout(db_, BusyTimeoutMs);
    if (addFunctions(db_) != SQLITE_OK)
        return lastError();
    // Opening reads nothing: a file that is no database is found by its first read.
    QList<SqlRow> rows;
    if (QString why = exec(QStringLiteral("SELECT max(version) FROM schema_version"), {}, &rows);
        !why.isEmpty())
        return why;
    const SqlValue version = rows.value(0).value(0);
    const auto *v = std::get_if<qint64>(&version);
    if (v && *v > SchemaVersion)
        return QStringLiteral("schema version %1 is newer than this runner's %2")
            .arg(*v)
            .arg(SchemaVersion);
    // An older file is migrated by its first write, not by a reader.
    if (v && *v < SchemaVersion)
        for (const QString &view : readingViews(int(*v), Dialect::Sqlite))
            if (QString why = execPlain(db_, view.toUtf8().constData()); !why.isEmpty())
                return why;
    return {};
}

QString ResultsDatabase::open(const QString &path)
{
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return lastError();
    // SQLite falls back to reading a file it may not write: found now, not after the run.
    if (sqlite3_db_readonly(db_, "main") == 1)
        return QStringLiteral("the file is read-only");
    if (addFunctions(db_) != SQLITE_OK)
        return lastError();
    // Runners of one station and the ports of one run share the file.
    sqlite3_busy_handler(
        db_,
        [](void *self, int) {
            auto *db = static_cast<ResultsDatabase *>(self);
            if ((db->stop_ && db->stop_->load()) || db->busyWaitedMs_ >= BusyTimeoutMs)
                return 0;
            sqlite3_sleep(BusyTurnMs);
            db->busyWaitedMs_ += BusyTurnMs;
            return 1;
        },
        this);
    {
        QList<SqlRow> rows;
        QString why = exec(QStringLiteral("PRAGMA journal_mode = WAL"), {}, &rows);
        if (!why.isEmpty())
            return why;
        if (sqlText(rows.value(0).value(0)) != u"wal")
            return QStringLiteral("the file takes no write-ahead log");
    }
    // WAL: readers never wait for a writer. A run said recorded survives a
    // power cut: once the schema is there (below), each commit syncs the log,
    // its one sync. Making or migrating the schema syncs nothing of its own:
    // the first run's commit syncs it with the run, and without that run
    // there is nothing a cut could lose. The log is copied into the file when
    // the last runner ends (or it grows past about 4 MB), so that the file
    // alone holds every run between runs; the log is then kept, emptied: a
    // run that had to create it would also sync its directory.
    int keep = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    for (const char *pragma : {"PRAGMA synchronous = NORMAL", "PRAGMA journal_size_limit = 0",
                               "PRAGMA foreign_keys = ON"})
        if (QString why = execPlain(db_, pragma); !why.isEmpty())
            return why;
    const auto durable = [this] { return execPlain(db_, "PRAGMA synchronous = FULL"); };

    // A file that has its schema needs no write to open: the common case costs
    // a read. One made before an index came is given it, at its version.
    QStringList names;
    for (const TableSpec &t : schemaTables())
        names.append(u'\'' + QLatin1String(t.name) + u'\'');
    for (const QString &index : indexNames(Dialect::Sqlite))
        names.append(u'\'' + index + u'\'');
    const QString look =
        QStringLiteral("SELECT (SELECT max(version) FROM schema_version), (SELECT count(*) FROM "
                       "sqlite_master WHERE type IN ('table', 'index') AND name IN (%1))")
            .arg(names.join(u", "));
    const auto version = [&](QString &why) {
        QList<SqlRow> rows;
        why = exec(look, {}, &rows);
        return rows.value(0);
    };
    busyWaitedMs_ = 0;
    QString looked;
    if (const SqlRow found = version(looked); looked.isEmpty() &&
                                              found.value(0) == SqlValue(qint64(SchemaVersion)) &&
                                              found.value(1) == SqlValue(qint64(names.size())))
        return durable();
    // Made once, whoever comes first: the schema is only ever made in a write
    // transaction. A migration makes a table anew, which foreign keys would
    // refuse: they are checked before its commit instead. They can only be
    // turned off outside a transaction.
    if (QString why = execPlain(db_, "PRAGMA foreign_keys = OFF"); !why.isEmpty())
        return why;
    if (QString why = execPlain(db_, "BEGIN IMMEDIATE"); !why.isEmpty())
        return why;
    const auto makeSchema = [&]() -> QString {
        QList<SqlRow> rows;
        QString why = exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                          "'table' AND name = 'schema_version'"),
                           {}, &rows);
        if (!why.isEmpty())
            return why;
        const SqlValue found =
            rows.value(0).value(0) == SqlValue(qint64(0)) ? SqlValue() : version(why).value(0);
        if (!why.isEmpty())
            return why;
        const auto *v = std::get_if<qint64>(&found);
        if (v && *v > SchemaVersion)
            return QStringLiteral("schema version %1 is newer than this runner's %2")
                .arg(*v)
                .arg(SchemaVersion);
        // An older file is brought up in this same transaction: all of it, or none.
        if (v && *v < SchemaVersion) {
            if (why = migrate(*this, int(*v), Dialect::Sqlite); why.isEmpty()) {
                QList<SqlRow> broken;
                why = exec(QStringLiteral("PRAGMA foreign_key_check"), {}, &broken);
                if (why.isEmpty() && !broken.isEmpty())
                    why = QStringLiteral("a row of %1 refers to none").arg(sqlText(broken[0][0]));
            }
            return why.isEmpty() ? why
                                 : QStringLiteral("migrating the file from schema version %1: %2")
                                       .arg(*v)
                                       .arg(why);
        }
        for (const QString &statement : createStatements(Dialect::Sqlite))
            if (why = execPlain(db_, statement.toUtf8().constData()); !why.isEmpty())
                return why;
        if (std::holds_alternative<std::monostate>(found)) {
            const SqlValue v = qint64(SchemaVersion);
            return exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), {&v, 1});
        }
        return {};
    };
    QString why = makeSchema();
    execPlain(db_, why.isEmpty() ? "COMMIT" : "ROLLBACK");
    if (QString on = execPlain(db_, "PRAGMA foreign_keys = ON"); why.isEmpty())
        why = on;
    return why.isEmpty() ? durable() : why;
}

QString ResultsDatabase::write(const Station &station, const UnitRun &run)
{
    if (QString why = tooLongToRecord(station, run); !why.isEmpty())
        return why;
    busyWaitedMs_ = 0;
    if (QString why = execPlain(db_, "BEGIN IMMEDIATE"); !why.isEmpty())
        return stop_ && stop_->load() ? QStringLiteral("stopped while the file was locked") : why;
    // Every text is held here until the inserts have run.
    static const QString outcomes[] = {outcomeName(StepOutcome::Pass),
                                       outcomeName(StepOutcome::Fail),
                                       outcomeName(StepOutcome::Error)};
    const auto outcome = [](StepOutcome o) -> const QString & {
        return outcomes[o == StepOutcome::Pass ? 0 : o == StepOutcome::Fail ? 1 : 2];
    };
    const QString serial = run.serial(), serialFrom = run.serialFrom(),
                  started = isoTime(run.startedAt), ended = isoTime(run.endedAt),
                  status = statusName(run.status);
    const StepOutcome result = run.outcome();
    Inserter units(*this, Record::Units);
    units.text(serial).text(started);
    Inserter runs(*this, Record::Runs);
    runs.text(run.runId).text(serial).text(serialFrom).text(run.port).text(station.station);
    runs.text(station.operatorName).text(station.script).text(station.scriptSha256);
    runs.text(station.runnerVersion).text(station.libraryVersion).text(run.firmware);
    runs.text(run.deviceId).text(started).text(ended).text(status).text(outcome(result));
    const QString line = lineName(run.line);
    runs.text(run.reason).text(line);
    Inserter steps(*this, Record::Steps), measurements(*this, Record::Measurements),
        attempts(*this, Record::Attempts);
    steps.reserve(run.steps.size());
    for (qsizetype i = 0; i < run.steps.size(); ++i) {
        const StepRecord &s = run.steps[i];
        const qint64 seq = i + 1;
        steps.text(run.runId).integer(seq).integer(s.repetition).integer(s.line).text(s.step);
        steps.text(outcome(s.outcome)).text(s.answer).text(s.expected).text(s.note).real(s.ms);
        if (s.measured) { // a null value: the answer was no number
            measurements.text(run.runId).integer(seq).real(s.value).text(s.low).text(s.high);
            measurements.text(s.unit).real(limitNumber(s.low)).real(limitNumber(s.high));
        }
        for (qsizetype n = 0; n < s.attempts.size(); ++n) {
            const AttemptRecord &a = s.attempts[n];
            attempts.text(run.runId).integer(seq).integer(n + 1).text(outcome(a.outcome));
            attempts.text(a.answer).text(a.note).real(a.ms);
        }
    }
    QString why;
    for (Inserter *rows : {&units, &runs, &steps, &measurements, &attempts})
        if (why.isEmpty())
            why = rows->finish();
    if (!why.isEmpty()) {
        execPlain(db_, "ROLLBACK");
        return why;
    }
    return execPlain(db_, "COMMIT");
}

void DatabaseReporter::runEnded(const UnitRun &run)
{
    if (const QString why = db_.write(station_, run); !why.isEmpty() && error_.isEmpty())
        error_ = why;
    else if (why.isEmpty())
        written_.append(run.runId);
}
