#include "Schema.h"

#include "Station.h"
#include "UnitRun.h"

namespace {

// What the command line and the device name: a serial, a station, a port.
// Short enough for an index of the server's (a btree key holds 2,704 bytes).
constexpr int Name = 200;
// What a script's line holds (the parser's bound, 4,096 bytes).
constexpr int Line = 4096;
// What the runner writes of its own: a note, a reason.
constexpr int Note = 16384;
constexpr const char *Outcomes = "'pass', 'fail', 'error'";

using enum SqlType;

// Version 2: version 1 and what came since (each column's since); a store of
// version 1 is given those columns (migrationStatements).
constexpr Column SchemaVersionColumns[] = {{"version", Integer}};

constexpr Column UnitColumns[] = {{"serial", Text, false, nullptr, Name},
                                  {"first_seen", Text, false, nullptr, 32}};

constexpr Column RunColumns[] = {
    {"run_id", Text, false, nullptr, 64},
    {"serial", Text, false, nullptr, Name},
    {"serial_from", Text, false, "'label', 'device'"},
    {"port", Text, false, nullptr, Name},
    {"station", Text, false, nullptr, Name},
    {"operator", Text, false, nullptr, Name},
    {"script", Text, false, nullptr, Name},
    {"script_sha256", Text, false, nullptr, 64},
    {"runner_version", Text, false, nullptr, Name},
    {"library_version", Text, false, nullptr, Name},
    {"firmware", Text, false, nullptr, Name},
    {"device_id", Text, false, nullptr, Name},
    {"started_at", Text, false, nullptr, 32},
    {"ended_at", Text, false, nullptr, 32},
    {"status", Text, false, "'complete', 'aborted', 'interrupted'"},
    {"result", Text, false, Outcomes},
    {"reason", Text, false, nullptr, Note},
    {"line", Text, false, "'device', 'simulator', 'replay'", 0, "'device'", 2},
};
constexpr ForeignKey RunReferences[] = {{"serial", "units", "serial"}};
// The yield reads a unit's runs at a station with a script from its own
// index alone; the line's board reads a shift's runs, the newest, by start.
constexpr Index RunIndexes[] = {
    {"runs_by_group", "station, script, serial, started_at, status, result"},
    {"runs_by_start", "started_at"},
    {"runs_by_unit", "serial, started_at"}};

constexpr Column StepColumns[] = {
    {"run_id", Text, false, nullptr, 64},
    {"seq", Integer},
    {"repetition", Integer},
    {"line", Integer},
    {"step", Text, false, nullptr, Line},
    {"outcome", Text, false, Outcomes},
    {"answer", Text, false, nullptr, Name},
    {"expected", Text, false, nullptr, Line},
    {"note", Text, false, nullptr, Note},
    {"ms", Real},
};
constexpr ForeignKey StepReferences[] = {{"run_id", "runs", "run_id"}};

constexpr Column MeasurementColumns[] = {
    {"run_id", Text, false, nullptr, 64},
    {"seq", Integer},
    {"value", Real, true}, // null: the answer was no number
    {"low", Text, false, nullptr, Line},
    {"high", Text, false, nullptr, Line},
    {"unit", Text, false, nullptr, 16, "''", 2}, // empty: the limits name none
};
constexpr ForeignKey StepChildReferences[] = {{"run_id, seq", "steps", "run_id, seq"}};

constexpr Column AttemptColumns[] = {
    {"run_id", Text, false, nullptr, 64},
    {"seq", Integer},
    {"attempt", Integer},
    {"outcome", Text, false, Outcomes},
    {"answer", Text, false, nullptr, Name},
    {"note", Text, false, nullptr, Note},
    {"ms", Real},
};

// The local file alone says which runs the central server has, which it
// refused for what they hold, and which of those the station keeps to itself.
constexpr Column ForwardedColumns[] = {{"run_id", Text}};
constexpr Column SetAsideColumns[] = {{"run_id", Text}, {"at", Text}, {"reason", Text}};
constexpr Column DroppedColumns[] = {{"run_id", Text}, {"at", Text}};
constexpr ForeignKey LocalReferences[] = {{"run_id", "runs", "run_id"}};

constexpr TableSpec Tables[] = {
    {"schema_version", SchemaVersionColumns, nullptr},
    {"units", UnitColumns, "serial", {}, {}, RunKey::Serial},
    {"runs", RunColumns, "run_id", RunReferences, RunIndexes, RunKey::RunId},
    {"steps", StepColumns, "run_id, seq", StepReferences, {}, RunKey::RunId},
    {"measurements", MeasurementColumns, "run_id, seq", StepChildReferences, {}, RunKey::RunId},
    {"attempts", AttemptColumns, "run_id, seq, attempt", StepChildReferences, {}, RunKey::RunId},
    {"forwarded", ForwardedColumns, "run_id", LocalReferences, {}, RunKey::RunId, true},
    {"set_aside", SetAsideColumns, "run_id", LocalReferences, {}, RunKey::RunId, true},
    {"dropped", DroppedColumns, "run_id", LocalReferences, {}, RunKey::RunId, true},
};

const char *typeName(SqlType type)
{
    switch (type) {
    case Integer:
        return "INTEGER";
    case Real:
        return "DOUBLE PRECISION";
    case Text:
        break;
    }
    return "TEXT";
}

// The same in a CREATE TABLE and an ALTER TABLE ... ADD COLUMN, so that a
// migrated store is one made new.
QString definition(const Column &c)
{
    QString part = QLatin1String(c.name) + u' ' + QLatin1String(typeName(c.type));
    if (!c.nullable)
        part += QLatin1String(" NOT NULL");
    if (c.defaultValue)
        part += QLatin1String(" DEFAULT ") + QLatin1String(c.defaultValue);
    if (c.allowed) {
        // Comparisons, not IN: SQLite builds an IN list's table anew at
        // every statement, which cost more than the rows it checked.
        QStringList each;
        for (const QString &value : QString::fromLatin1(c.allowed).split(QLatin1String(", ")))
            each.append(QLatin1String(c.name) + QLatin1String(" = ") + value);
        part += QLatin1String(" CHECK (") + each.join(QLatin1String(" OR ")) + u')';
    }
    return part;
}

QString create(const TableSpec &t, Dialect dialect)
{
    QStringList parts;
    for (const Column &c : t.columns)
        parts.append(definition(c));
    if (t.primaryKey)
        parts.append(QLatin1String("PRIMARY KEY (%1)").arg(QLatin1String(t.primaryKey)));
    for (const ForeignKey &f : t.references)
        parts.append(
            QLatin1String("FOREIGN KEY (%1) REFERENCES %2 (%3)")
                .arg(QLatin1String(f.columns), QLatin1String(f.table), QLatin1String(f.to)));
    QString sql = QLatin1String("CREATE TABLE IF NOT EXISTS %1 (%2)")
                      .arg(QLatin1String(t.name), parts.join(QLatin1String(", ")));
    // A keyed table of the file's is its key's tree alone: a row is written
    // once, not in the table and again in the key's index.
    if (dialect == Dialect::Sqlite && t.primaryKey)
        sql += QLatin1String(" WITHOUT ROWID");
    return sql;
}

// Each text of a row against its column; empty, or which is too long.
QString checkRow(const TableSpec &t, std::initializer_list<const QString *> texts)
{
    auto text = texts.begin();
    for (const Column &c : t.columns) {
        if (c.type != Text || text == texts.end())
            continue;
        const QString *value = *text++;
        if (value && c.maxChars > 0 && value->size() > c.maxChars)
            return QStringLiteral("%1 is longer than the %2 characters a record holds")
                .arg(QLatin1String(c.name) == u"operator" ? QStringLiteral("the operator")
                                                          : QLatin1String(c.name))
                .arg(c.maxChars);
    }
    return {};
}

} // namespace

std::span<const TableSpec> schemaTables()
{
    return Tables;
}

const TableSpec &recordTable(Record table)
{
    return Tables[1 + int(table)];
}

QStringList createStatements(Dialect dialect)
{
    QStringList all;
    for (const TableSpec &t : Tables) {
        if (t.localOnly && dialect != Dialect::Sqlite)
            continue;
        all.append(create(t, dialect));
        for (const Index &i : t.indexes)
            all.append(
                QLatin1String("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                    .arg(QLatin1String(i.name), QLatin1String(t.name), QLatin1String(i.columns)));
    }
    return all;
}

QStringList migrationStatements(int from)
{
    QStringList all;
    for (const TableSpec &t : Tables)
        for (const Column &c : t.columns)
            if (c.since > from)
                all.append(QLatin1String("ALTER TABLE %1 ADD COLUMN %2")
                               .arg(QLatin1String(t.name), definition(c)));
    all.append(QStringLiteral("UPDATE schema_version SET version = %1").arg(SchemaVersion));
    return all;
}

QStringList readingViews(int from, Dialect dialect)
{
    QStringList all;
    for (const TableSpec &t : Tables) {
        QStringList added;
        for (const Column &c : t.columns)
            if (c.since > from)
                added.append(QLatin1String(c.defaultValue) + QLatin1String(" AS ") +
                             QLatin1String(c.name));
        // SQLite reads a view's text at each use, where the name is the view's own.
        if (!added.isEmpty())
            all.append(
                QLatin1String("CREATE TEMP VIEW %1 AS SELECT *, %2 FROM %3%1")
                    .arg(QLatin1String(t.name), added.join(QLatin1String(", ")),
                         dialect == Dialect::Sqlite ? QLatin1String("main.") : QLatin1String("")));
    }
    return all;
}

QString columnList(const TableSpec &table)
{
    QStringList names;
    for (const Column &c : table.columns)
        names.append(QLatin1String(c.name));
    return names.join(QLatin1String(", "));
}

QString insertStatement(const TableSpec &table, int rows, bool keepExisting)
{
    const qsizetype width = qsizetype(table.columns.size());
    const QString row = u'(' + QStringLiteral("?, ").repeated(width - 1) + QStringLiteral("?)");
    QString sql = QLatin1String("INSERT INTO %1 (%2) VALUES %3")
                      .arg(QLatin1String(table.name), columnList(table),
                           QStringList(rows, row).join(QLatin1String(", ")));
    if (keepExisting && table.primaryKey)
        sql += QLatin1String(" ON CONFLICT (%1) DO NOTHING").arg(QLatin1String(table.primaryKey));
    return sql;
}

QString tooLongToRecord(const Station &station, const UnitRun &run)
{
    const QString serial = run.serial();
    QString why = checkRow(recordTable(Record::Units), {&serial});
    if (why.isEmpty())
        why = checkRow(recordTable(Record::Runs),
                       {&run.runId, &serial, nullptr, &run.port, &station.station,
                        &station.operatorName, &station.script, &station.scriptSha256,
                        &station.runnerVersion, &station.libraryVersion, &run.firmware,
                        &run.deviceId, nullptr, nullptr, nullptr, nullptr, &run.reason, nullptr});
    for (const StepRecord &s : run.steps) {
        if (!why.isEmpty())
            break;
        why = checkRow(recordTable(Record::Steps),
                       {nullptr, &s.step, nullptr, &s.answer, &s.expected, &s.note});
        if (why.isEmpty() && s.measured)
            why = checkRow(recordTable(Record::Measurements), {nullptr, &s.low, &s.high, &s.unit});
        for (const AttemptRecord &a : s.attempts)
            if (why.isEmpty())
                why =
                    checkRow(recordTable(Record::Attempts), {nullptr, nullptr, &a.answer, &a.note});
    }
    return why;
}

QString tooLongToRecord(const Station &station, const QStringList &ports,
                        const QMap<QString, QString> &labels)
{
    for (const QString &port : ports) {
        UnitRun run;
        run.port = port;
        run.label = labels.value(port);
        const QString why = tooLongToRecord(station, run);
        if (!why.isEmpty() && run.label.size() > Name)
            return QStringLiteral("the serial of %1 is longer than the %2 characters a record "
                                  "holds")
                .arg(port)
                .arg(Name);
        if (!why.isEmpty())
            return why;
    }
    return {};
}
