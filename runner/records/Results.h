// The results database: every unit's run, its steps, measurements and
// attempts, kept in an SQLite file (schema: docs/records.md).
#pragma once

#include "RunListener.h"
#include "Station.h"
#include "UnitRun.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

struct sqlite3;

// The tables a run's record spans, each with its columns, in the order they
// are written: the same on the local file and the central server.
struct Table
{
    const char *name;
    const char *columns;
};
extern const Table RecordTables[5];
// The statements that make the schema where it is missing, on either database.
const QStringList &schemaStatements();
constexpr int SchemaVersion = 1;

class ResultsDatabase
{
public:
    ResultsDatabase();
    ~ResultsDatabase();
    ResultsDatabase(const ResultsDatabase &) = delete;
    ResultsDatabase &operator=(const ResultsDatabase &) = delete;

    // Opens the file, making it and its schema when missing. Empty, or why not.
    QString open(const QString &path);
    // One transaction: the whole run, or nothing. Empty, or why not.
    QString write(const Station &station, const UnitRun &run);

    // The rows sql selects, with ? bound to params in order; each value as text
    // (a NULL as a null QString). Empty, or why not.
    QString select(const QString &sql, const QStringList &params, QList<QStringList> &rows) const;

    // Runs not yet on the central server, oldest first.
    QStringList unforwarded() const;
    QString markForwarded(const QString &runId);
    // Each row of table that belongs to runId: its columns in order, as text
    // (a null stays a null QString). Units are found by the run's serial.
    QList<QStringList> rows(const char *table, const QString &runId) const;

private:
    sqlite3 *db_ = nullptr;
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
