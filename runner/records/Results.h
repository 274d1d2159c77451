// The results database: every unit's run, its steps, measurements and
// attempts, kept in an SQLite file (schema: Schema.h, docs/records.md).
#pragma once

#include "Schema.h"
#include "Store.h"
#include "model/RunListener.h"
#include "model/Station.h"
#include "model/UnitRun.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>

struct sqlite3;
struct sqlite3_stmt;

class ResultsDatabase : public Store
{
public:
    ResultsDatabase();
    ~ResultsDatabase() override;
    ResultsDatabase(const ResultsDatabase &) = delete;
    ResultsDatabase &operator=(const ResultsDatabase &) = delete;

    // Opens the file, making it and its schema when missing. Empty, or why not.
    QString open(const QString &path);
    // Opens a file there is, only to read it: nothing made, nothing written,
    // not even its log. Empty, or why not.
    QString openForReading(const QString &path);
    // A wait for another runner's lock on the file gives up once *stop is
    // set (a stop signal's flag); null: it waits out its time.
    void setStop(const std::atomic_bool *stop) { stop_ = stop; }

    // One transaction: the whole run, or nothing. Empty, or why not.
    QString write(const Station &station, const UnitRun &run);

    QString exec(const QString &sql, std::span<const SqlValue> params = {},
                 QList<SqlRow> *rows = nullptr) override;
    qint64 changes() const override;
    // The rows sql selects, with ? bound to params in order (each a text);
    // each value as text (a NULL as a null QString). Empty, or why not.
    QString select(const QString &sql, const QStringList &params, QList<QStringList> &rows);

    // Runs not yet on the central server nor set aside, oldest first.
    QString unforwarded(QStringList &runIds);
    QString markForwarded(const QString &runId);
    // A run the server refused for what it holds: kept here, never sent again
    // unless put back.
    QString setAside(const QString &runId, const QString &reason);
    // Set-aside runs (dropped or not) back among those waiting, to be sent
    // again, in one transaction.
    QString putBack(const QStringList &runIds);
    // Set-aside runs the station keeps to itself on purpose: still in the
    // file and never sent, but no longer said after every run.
    QString drop(const QStringList &runIds);
    // Each row of table that belongs to runId, its columns in the schema's
    // order. Units are found by the run's serial. Empty, or why not.
    QString rows(Record table, const QString &runId, QList<SqlRow> &rows);
    // What waits for the server: how many runs, when the oldest started, the
    // runs set aside ("RUN_ID", "AT", "REASON"), oldest first, and those of
    // them dropped (the same, then when it was dropped).
    struct Backlog
    {
        int waiting = 0;
        QString oldest;
        QList<QStringList> setAside;
        QList<QStringList> dropped;
    };
    QString backlog(Backlog &backlog);

private:
    friend class Inserter;
    // Prepared once a connection, kept until it closes. Null on an error.
    sqlite3_stmt *prepared(const QString &sql, QString &why);
    // The insert of rows rows of table's (insertStatement), prepared once.
    sqlite3_stmt *inserting(const TableSpec &table, int rows, QString &why);
    QString lastError() const;

    sqlite3 *db_ = nullptr;
    QHash<QString, sqlite3_stmt *> statements_;
    QHash<std::pair<const TableSpec *, int>, sqlite3_stmt *> inserts_; // also in statements_
    const std::atomic_bool *stop_ = nullptr;
    int busyWaitedMs_ = 0;
};

// Each port's run, written whole when it ends: a killed runner leaves every
// run it finished, and none in part. The engine must keep every step.
class DatabaseReporter : public RunListener
{
public:
    DatabaseReporter(ResultsDatabase &db, const Station &station) : db_(db), station_(station) {}
    void runEnded(const UnitRun &run) override;
    // Empty unless a run could not be written.
    QString error() const { return error_; }
    // The run ids written, in order.
    QStringList written() const { return written_; }

private:
    ResultsDatabase &db_;
    Station station_;
    QString error_;
    QStringList written_;
};
