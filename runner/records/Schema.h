// The records' schema, declared once: every table with its columns and keys.
// Both stores' CREATE statements, the inserts and forwarding's conflict keys
// are made from it (docs/records.md).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

struct Station;
struct UnitRun;

constexpr int SchemaVersion = 3;

enum class SqlType { Text, Integer, Real };

struct Column
{
    const char *name;
    SqlType type;
    bool nullable = false;
    // The only values it may take, each quoted: "'pass', 'fail', 'error'".
    const char *allowed = nullptr;
    // A text's bound in characters, the same in both stores (0: none).
    int maxChars = 0;
    // What rows written before the column came hold: "'device'".
    const char *defaultValue = nullptr;
    // The schema version that brought it: a file or server of an older one
    // has it added, last in its table.
    int since = 1;
    // The version that gave it the values allowed now: an older store's
    // check is made anew.
    int allowedSince = 1;
};

struct ForeignKey
{
    const char *columns;
    const char *table;
    const char *to;
};

struct Index
{
    const char *name;
    const char *columns;
    bool localOnly = false; // only the station's file has it
};

// How the rows of one run are found in a table.
enum class RunKey { None, RunId, Serial };

struct TableSpec
{
    const char *name;
    std::span<const Column> columns;
    const char *primaryKey; // also what forwarding's conflicts are on
    std::span<const ForeignKey> references = {};
    std::span<const Index> indexes = {};
    RunKey runKey = RunKey::None;
    bool localOnly = false; // only the station's file has it
    int since = 1;          // the version that brought it
};

// The tables of a run's record, in the order they are written: each after
// the ones its rows refer to.
enum class Record { Units, Runs, Steps, Measurements, Attempts };
constexpr Record RecordOrder[] = {Record::Units, Record::Runs, Record::Steps, Record::Measurements,
                                  Record::Attempts};

// Every table, in the order it is made.
std::span<const TableSpec> schemaTables();
const TableSpec &recordTable(Record table);

enum class Dialect { Sqlite, Postgres };
// CREATE ... IF NOT EXISTS for every table and index of the store's.
QStringList createStatements(Dialect dialect);
// The names of the store's indexes: a file of this version that lacks one
// (made before it came) is given it by createStatements.
QStringList indexNames(Dialect dialect);
// Each index of the store's, made unless it is there, in indexNames' order.
QStringList indexStatements(Dialect dialect);
// Brings a store of version from up to SchemaVersion, inside the caller's
// transaction: every column that came since added, every check made anew,
// the rows given what they lacked, the tables that came since made and
// filled, then the version row. Empty, or why not.
class Store;
QString migrate(Store &store, int from, Dialect dialect);
// For a store of version from that is only read: TEMP views, one for each
// table that has changed since, which stand in for it as migrate would have
// left it, so that a query of this version reads it unchanged. The file's
// need the function number() (numberSql) on their connection.
QStringList readingViews(int from, Dialect dialect);

// A limit's text as the number it is; none when it is no number (a
// version, "2.1.0") or no finite one.
std::optional<double> limitNumber(const QString &text);
// The name of the file's SQL function that does limitNumber.
inline constexpr char NumberFunction[] = "zentu_number";
// Every unit's row of unit_tests as its runs in from (aliased r, "x.") give
// it, those where (" AND ...") lets through: the rows the store keeps,
// computed.
QString unitTestsSelect(const QString &from, const QString &r, const QString &where = {});
// "a, b, c"
QString columnList(const TableSpec &table);
// INSERT of rows rows of every column, ? for each value, row after row.
// keepExisting: a row the store has already (by the primary key) is left as
// it is; else it is an error.
QString insertStatement(const TableSpec &table, int rows, bool keepExisting);

// Empty when every text of the run fits its column; else which does not.
QString tooLongToRecord(const Station &station, const UnitRun &run);
// The same, before a run, for what the command line names: the station, the
// operator, the script, each port and label.
QString tooLongToRecord(const Station &station, const QStringList &ports,
                        const QMap<QString, QString> &labels);
// The most characters a text column holds (0: no bound): what an input field
// refuses beyond, so that nothing typed is tested and then cannot be kept.
int recordedChars(Record table, const char *column);
