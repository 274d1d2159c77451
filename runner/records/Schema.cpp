#include "Schema.h"

#include "SqlWords.h"
#include "Store.h"
#include "model/Station.h"
#include "model/UnitRun.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace {

// Names of the model's as the values a column allows, quoted and joined at
// compile time: {"pass", "fail"} is "'pass', 'fail'".
template <const auto &Names> struct Quoted
{
    static constexpr std::size_t size = [] {
        std::size_t n = 1; // the NUL
        for (const char *name : Names)
            n += std::char_traits<char>::length(name) + 4; // the quotes, and ", " but last
        return n - 2;
    }();
    static constexpr std::array<char, size> text = [] {
        std::array<char, size> t{};
        std::size_t at = 0;
        for (const char *name : Names) {
            if (at > 0) {
                t[at++] = ',';
                t[at++] = ' ';
            }
            t[at++] = '\'';
            for (const char *c = name; *c; ++c)
                t[at++] = *c;
            t[at++] = '\'';
        }
        return t;
    }();
};
template <const auto &Names> constexpr const char *quoted = Quoted<Names>::text.data();

constexpr std::array DeviceLine{lineWord(RunLine::Device)};

// What the command line and the device name: a serial, a station, a port.
// Short enough for an index of the server's (a btree key holds 2,704 bytes).
constexpr int Name = 200;
// What a script's line holds (the parser's bound, 4,096 bytes).
constexpr int Line = 4096;
// What the runner writes of its own: a note, a reason.
constexpr int Note = 16384;
constexpr const char *Outcomes = quoted<StepOutcomeNames>;

using enum SqlType;

// Version 3: version 1 and what came since (each column's and table's
// since); an older store is given those (migrate).
constexpr Column SchemaVersionColumns[] = {{"version", Integer}};

constexpr Column UnitColumns[] = {{"serial", Text, false, nullptr, Name},
                                  {"first_seen", Text, false, nullptr, 32}};

constexpr Column RunColumns[] = {
    {"run_id", Text, false, nullptr, 64},
    {"serial", Text, false, nullptr, Name},
    {"serial_from", Text, false, quoted<SerialFromNames>},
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
    {"status", Text, false, quoted<RunStatusNames>, 0, nullptr, 1, 3},
    {"result", Text, false, Outcomes},
    {"reason", Text, false, nullptr, Note},
    {"line", Text, false, quoted<RunLineNames>, 0, quoted<DeviceLine>, 2},
};
constexpr ForeignKey RunReferences[] = {{"serial", "units", "serial"}};
// The yield reads a unit's runs at a station with a script from its own
// index alone, and the refused runs, few among many, by their status; the
// line's board reads a shift's runs, the newest, by start; the station's
// window its own latest runs, by end, as it opens.
constexpr Index RunIndexes[] = {
    {"runs_by_group", "station, script, serial, started_at, status, result"},
    {"runs_by_start", "started_at"},
    {"runs_by_unit", "serial, started_at"},
    {"runs_by_status", "status, station, script, started_at"},
    {"runs_by_station_end", "station, ended_at", true}};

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
    // The limits as numbers, so that no query reads a text per row: null
    // when there is none or it is no number (">= 2.1.0").
    {"lo_num", Real, true, nullptr, 0, nullptr, 3},
    {"hi_num", Real, true, nullptr, 0, nullptr, 3},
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

// What the yield asks of a unit's runs at a station with a script, on one
// line, kept by the store itself as each run is written (a trigger, in the
// run's transaction): when its runs started, its first and last counted runs
// (as keys: start, '1' when it passed, else '0', run id), and its runs by
// what they came to. A refused run was no test: it is not among them. The
// yield then costs the units asked, not the runs kept.
constexpr Column UnitTestColumns[] = {
    {"station", Text},        {"script", Text},
    {"serial", Text},         {"script_sha256", Text},
    {"line", Text},           {"first_start", Text},
    {"last_start", Text},     {"first_key", Text, true},
    {"last_key", Text, true}, {"runs", Integer},
    {"passed", Integer},      {"failed", Integer},
    {"errors", Integer},      {"aborted", Integer},
    {"interrupted", Integer},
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
    {"unit_tests",
     UnitTestColumns,
     "station, script, serial, script_sha256, line",
     {},
     {},
     RunKey::None,
     false,
     3},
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

// A text of a row and the column it goes in.
struct Named
{
    const char *column;
    const QString &text;
};

// The least bound of any text column: a shorter text fits wherever it goes.
constexpr int shortestBound()
{
    int least = Note;
    for (const TableSpec &t : Tables)
        for (const Column &c : t.columns)
            if (c.type == Text && c.maxChars > 0)
                least = std::min(least, c.maxChars);
    return least;
}
constexpr int ShortestBound = shortestBound();

// Each text of a row against its column, found by name; empty, or which is too long.
QString checkRow(const TableSpec &t, std::initializer_list<Named> texts)
{
    for (const Named &n : texts) {
        if (n.text.size() <= ShortestBound)
            continue;
        const auto c = std::find_if(t.columns.begin(), t.columns.end(), [&](const Column &c) {
            return qstrcmp(c.name, n.column) == 0;
        });
        Q_ASSERT(c != t.columns.end() && c->type == Text);
        if (c != t.columns.end() && c->maxChars > 0 && n.text.size() > c->maxChars)
            return QStringLiteral("%1 is longer than the %2 characters a record holds")
                .arg(qstrcmp(c->name, "operator") == 0 ? QStringLiteral("the operator")
                                                       : QLatin1String(c->name))
                .arg(c->maxChars);
    }
    return {};
}

QStringList triggerStatements(Dialect dialect);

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
    for (const TableSpec &t : Tables)
        if (!t.localOnly || dialect == Dialect::Sqlite)
            all.append(create(t, dialect));
    return all + indexStatements(dialect) + triggerStatements(dialect);
}

QStringList indexStatements(Dialect dialect)
{
    // In the order of indexNames, one for one.
    QStringList all;
    for (const TableSpec &t : Tables)
        for (const Index &i : t.indexes)
            if ((!t.localOnly && !i.localOnly) || dialect == Dialect::Sqlite)
                all.append(QLatin1String("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                               .arg(QLatin1String(i.name), QLatin1String(t.name),
                                    QLatin1String(i.columns)));
    return all;
}

QStringList indexNames(Dialect dialect)
{
    QStringList names;
    for (const TableSpec &t : Tables)
        for (const Index &i : t.indexes)
            if ((!t.localOnly && !i.localOnly) || dialect == Dialect::Sqlite)
                names.append(QLatin1String(i.name));
    return names;
}

namespace {

const TableSpec &table(const char *name)
{
    for (const TableSpec &t : Tables)
        if (qstrcmp(t.name, name) == 0)
            return t;
    Q_UNREACHABLE();
}

// A run the interlock turned away, as a runner before version 3 wrote it:
// aborted, its reason what the unit lacked ("SN-1 has not passed ...").
QString refusedBefore(const QString &r)
{
    return (QStringLiteral("(%1status = ") + sqlWord(RunStatus::Aborted) +
            QStringLiteral(" AND substr(%1reason, 1, length(%1serial) + 16) = %1serial || ' has "
                           "not passed ')"))
        .arg(r);
}

// What a run r ("NEW.", "x.") brings to its unit's row of unit_tests, in
// that table's order after its key; refused runs bring nothing. A counted
// run is one that judged the unit: neither interrupted nor refused.
QStringList unitTestParts(const QString &r)
{
    const QString counted = r + QStringLiteral("status <> ") + sqlWord(RunStatus::Interrupted) +
                            QStringLiteral(" AND ") + r + QStringLiteral("status <> ") +
                            sqlWord(RunStatus::Refused);
    const QString passing = passingRun(r);
    const QString failed = r + QStringLiteral("result = ") + sqlWord(StepOutcome::Fail);
    const QString key =
        QStringLiteral("CASE WHEN %2 THEN %1started_at || CASE WHEN %3 THEN '1' ELSE '0' END || "
                       "%1run_id END")
            .arg(r, counted, passing);
    const auto oneWhen = [](const QString &condition) {
        return QStringLiteral("CASE WHEN %1 THEN 1 ELSE 0 END").arg(condition);
    };
    return {r + QStringLiteral("started_at"), r + QStringLiteral("started_at"), key, key,
            QStringLiteral("1"), oneWhen(passing),
            oneWhen(counted + QStringLiteral(" AND ") + failed),
            // A counted run that did not pass and did not fail: an error.
            oneWhen(counted + QStringLiteral(" AND NOT (") + passing + QStringLiteral(") AND ") +
                    r + QStringLiteral("result <> ") + sqlWord(StepOutcome::Fail)),
            oneWhen(r + QStringLiteral("status = ") + sqlWord(RunStatus::Aborted)),
            oneWhen(r + QStringLiteral("status = ") + sqlWord(RunStatus::Interrupted))};
}

constexpr const char *UnitTestKey[] = {"station", "script", "serial", "script_sha256", "line"};

// The trigger's statement: the run's row added, or folded into its unit's.
QString keepUnitTest()
{
    const TableSpec &t = table("unit_tests");
    QStringList values, set;
    for (const char *k : UnitTestKey)
        values.append(QLatin1String("NEW.") + QLatin1String(k));
    values += unitTestParts(QStringLiteral("NEW."));
    for (const Column &c : t.columns.subspan(std::size(UnitTestKey))) {
        const QString name = QLatin1String(c.name);
        const QString kept = QLatin1String("unit_tests.") + name;
        const QString added = QLatin1String("excluded.") + name;
        if (name.startsWith(u"first_") || name.startsWith(u"last_")) {
            // The least start or key, the greatest; a key is null for a run not counted.
            const QChar op = name.startsWith(u"first_") ? u'<' : u'>';
            set.append(QStringLiteral("%1 = CASE WHEN %2 %3 %4 OR %4 IS NULL THEN %2 ELSE %4 END")
                           .arg(name, added, op, kept));
        } else {
            set.append(QStringLiteral("%1 = %2 + %3").arg(name, kept, added));
        }
    }
    return QStringLiteral("INSERT INTO unit_tests (%1) VALUES (%2) ON CONFLICT (%3) DO UPDATE "
                          "SET %4")
        .arg(columnList(t), values.join(QLatin1String(", ")), QLatin1String(t.primaryKey),
             set.join(QLatin1String(", ")));
}

QString unitTestsOf(const QString &from, const QString &r, const QString &where = {});

// A unit's row made again from its runs, those of the run p ("OLD.").
QString refreshUnitTest(const QString &p)
{
    QStringList same;
    for (const char *k : UnitTestKey)
        same.append(QStringLiteral("%1 = %2%1").arg(QLatin1String(k), p));
    QStringList runsSame;
    for (const char *k : UnitTestKey)
        runsSame.append(QStringLiteral(" AND r.%1 = %2%1").arg(QLatin1String(k), p));
    return QStringLiteral("DELETE FROM unit_tests WHERE %1; INSERT INTO unit_tests (%2) %3")
        .arg(same.join(QLatin1String(" AND ")), columnList(table("unit_tests")),
             unitTestsOf(QStringLiteral("runs r"), QStringLiteral("r."), runsSame.join(QString())));
}

// The store keeps unit_tests itself, in the transaction of the run's insert,
// forwarded runs too (an insert that found the run already adds nothing). No
// runner changes or deletes a run; one changed or deleted by hand has its
// unit's row made again, so the yield never reads what the runs no longer
// say. On the server the triggers' functions are the owner's, so that a
// station's role needs no more than SELECT and INSERT.
QStringList triggerStatements(Dialect dialect)
{
    if (dialect == Dialect::Sqlite)
        return {QStringLiteral("CREATE TRIGGER IF NOT EXISTS unit_tests_kept AFTER INSERT ON runs "
                               "WHEN NEW.status <> ") +
                    sqlWord(RunStatus::Refused) +
                    QStringLiteral(" BEGIN %1; END").arg(keepUnitTest()),
                QStringLiteral("CREATE TRIGGER IF NOT EXISTS unit_tests_changed AFTER UPDATE ON "
                               "runs BEGIN %1; %2; END")
                    .arg(refreshUnitTest(QStringLiteral("OLD.")),
                         refreshUnitTest(QStringLiteral("NEW."))),
                QStringLiteral("CREATE TRIGGER IF NOT EXISTS unit_tests_deleted AFTER DELETE ON "
                               "runs BEGIN %1; END")
                    .arg(refreshUnitTest(QStringLiteral("OLD.")))};
    return {
        QStringLiteral("CREATE OR REPLACE FUNCTION unit_tests_kept() RETURNS trigger "
                       "LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS "
                       "$$ BEGIN %1; RETURN NULL; END $$")
            .arg(keepUnitTest()),
        QStringLiteral("CREATE OR REPLACE TRIGGER unit_tests_kept AFTER INSERT ON runs FOR "
                       "EACH ROW WHEN (NEW.status <> ") +
            sqlWord(RunStatus::Refused) + QStringLiteral(") EXECUTE FUNCTION unit_tests_kept()"),
        QStringLiteral("CREATE OR REPLACE FUNCTION unit_tests_changed() RETURNS trigger "
                       "LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS "
                       "$$ BEGIN %1; IF TG_OP = 'UPDATE' THEN %2; END IF; RETURN NULL; END $$")
            .arg(refreshUnitTest(QStringLiteral("OLD.")), refreshUnitTest(QStringLiteral("NEW."))),
        QStringLiteral("CREATE OR REPLACE TRIGGER unit_tests_changed AFTER UPDATE OR DELETE ON "
                       "runs FOR EACH ROW EXECUTE FUNCTION unit_tests_changed()")};
}

// A limit's text as a number, in SQL: the file calls limitNumber itself;
// the server reads what toDouble would.
QString numberSql(const QString &text, Dialect dialect)
{
    if (dialect == Dialect::Sqlite)
        return QStringLiteral("%1(%2)").arg(QLatin1String(NumberFunction), text);
    return QStringLiteral(
               "CASE WHEN trim(%1) ~ '^[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$' "
               "THEN CAST(%1 AS DOUBLE PRECISION) END")
        .arg(text);
}

// How a column an older store lacks reads there: as migrate fills it.
QString filledAs(const TableSpec &t, const Column &c, Dialect dialect)
{
    const QString name = QLatin1String(c.name);
    if (name == u"lo_num" || name == u"hi_num")
        return numberSql(name == u"lo_num" ? QStringLiteral("low") : QStringLiteral("high"),
                         dialect);
    if (qstrcmp(t.name, "runs") == 0 && name == u"status")
        return QStringLiteral("CASE WHEN %1 THEN %2 ELSE status END")
            .arg(refusedBefore(QString()), sqlWord(RunStatus::Refused));
    return QLatin1String(c.defaultValue);
}

// Every unit's row of unit_tests, as its runs r (in from) give it: what the
// trigger would have kept.
QString unitTestsOf(const QString &from, const QString &r, const QString &where)
{
    QStringList key, parts;
    for (const char *k : UnitTestKey)
        key.append(r + QLatin1String(k));
    const QStringList each = unitTestParts(r);
    for (qsizetype i = 0; i < each.size(); ++i)
        parts.append(QStringLiteral("%1(%2)").arg(i == 0 || i == 2   ? QStringLiteral("min")
                                                  : i == 1 || i == 3 ? QStringLiteral("max")
                                                                     : QStringLiteral("sum"),
                                                  each[i]));
    return QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4status <> %5%6 GROUP BY %1")
        .arg(key.join(QLatin1String(", ")), parts.join(QLatin1String(", ")), from, r,
             sqlWord(RunStatus::Refused), where);
}

} // namespace

std::optional<double> limitNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

QString unitTestsSelect(const QString &from, const QString &r, const QString &where)
{
    return unitTestsOf(from, r, where);
}

QString migrate(Store &store, int from, Dialect dialect)
{
    QStringList all;
    for (const TableSpec &t : Tables) {
        if (t.since > from)
            continue;
        for (const Column &c : t.columns)
            if (c.since > from)
                all.append(QLatin1String("ALTER TABLE %1 ADD COLUMN %2")
                               .arg(QLatin1String(t.name), definition(c)));
    }
    for (const TableSpec &t : Tables) {
        if (t.since > from)
            continue;
        for (const Column &c : t.columns) {
            if (c.allowedSince <= from || !c.allowed)
                continue;
            if (dialect == Dialect::Postgres) {
                // A column's check is named for it when the table is made.
                const QString check = definition(c).section(QLatin1String(" CHECK "), 1);
                all.append(QLatin1String("ALTER TABLE %1 DROP CONSTRAINT IF EXISTS %1_%2_check, "
                                         "ADD CONSTRAINT %1_%2_check CHECK %3")
                               .arg(QLatin1String(t.name), QLatin1String(c.name), check));
            } else {
                // SQLite alters no check: the table is made anew, its rows
                // copied, its indexes made again (below). The caller has
                // foreign keys off, so the rows that refer to it stay.
                const QString copy = QLatin1String(t.name) + QLatin1String("_new");
                all.append(create(t, dialect)
                               .replace(QLatin1String("EXISTS ") + QLatin1String(t.name) + u' ',
                                        QLatin1String("EXISTS ") + copy + u' '));
                all.append(QLatin1String("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                               .arg(copy, columnList(t), QLatin1String(t.name)));
                all.append(QLatin1String("DROP TABLE %1").arg(QLatin1String(t.name)));
                all.append(
                    QLatin1String("ALTER TABLE %1 RENAME TO %2").arg(copy, QLatin1String(t.name)));
            }
            break;
        }
    }
    // What a column that came since holds for the rows before it.
    if (from < 3) {
        all.append(QStringLiteral("UPDATE runs SET status = ") + sqlWord(RunStatus::Refused) +
                   QStringLiteral(" WHERE ") + refusedBefore(QString()));
        all.append(QStringLiteral("UPDATE measurements SET lo_num = %1, hi_num = %2")
                       .arg(numberSql(QStringLiteral("low"), dialect),
                            numberSql(QStringLiteral("high"), dialect)));
    }
    // The tables and indexes that came since, the trigger, and what it would have kept.
    all += createStatements(dialect);
    if (from < 3)
        all.append(
            QStringLiteral("INSERT INTO unit_tests (%1) ").arg(columnList(table("unit_tests"))) +
            unitTestsOf(QStringLiteral("runs r"), QStringLiteral("r.")));
    all.append(QStringLiteral("UPDATE schema_version SET version = %1").arg(SchemaVersion));
    for (const QString &statement : std::as_const(all))
        if (QString why = store.exec(statement); !why.isEmpty())
            return why;
    return {};
}

QStringList readingViews(int from, Dialect dialect)
{
    // SQLite reads a view's text at each use, where the name is the view's own.
    const QString stored = dialect == Dialect::Sqlite ? QStringLiteral("main.") : QString();
    QStringList all;
    for (const TableSpec &t : Tables) {
        if (t.since > from) {
            if (qstrcmp(t.name, "unit_tests") == 0) {
                // Over the view of runs below, its refusals told apart.
                QStringList names;
                for (const Column &c : t.columns)
                    names.append(QLatin1String(c.name));
                all.append(QStringLiteral("CREATE TEMP VIEW unit_tests (%1) AS ")
                               .arg(names.join(QLatin1String(", "))) +
                           unitTestsOf(QStringLiteral("runs r"), QStringLiteral("r.")));
            }
            continue;
        }
        QStringList columns;
        bool changed = false;
        for (const Column &c : t.columns) {
            const bool lacks = c.since > from || (c.allowed && c.allowedSince > from);
            changed = changed || lacks;
            columns.append(lacks ? filledAs(t, c, dialect) + QLatin1String(" AS ") +
                                       QLatin1String(c.name)
                                 : QLatin1String(c.name));
        }
        if (changed)
            all.append(QLatin1String("CREATE TEMP VIEW %1 AS SELECT %2 FROM %3%1")
                           .arg(QLatin1String(t.name), columns.join(QLatin1String(", ")), stored));
    }
    // unit_tests reads runs: made after them.
    std::stable_partition(all.begin(), all.end(),
                          [](const QString &v) { return !v.contains(u"VIEW unit_tests"); });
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
    QString why = checkRow(recordTable(Record::Units), {{"serial", serial}});
    if (why.isEmpty())
        why = checkRow(recordTable(Record::Runs), {{"run_id", run.runId},
                                                   {"serial", serial},
                                                   {"port", run.port},
                                                   {"station", station.station},
                                                   {"operator", station.operatorName},
                                                   {"script", station.script},
                                                   {"script_sha256", station.scriptSha256},
                                                   {"runner_version", station.runnerVersion},
                                                   {"library_version", station.libraryVersion},
                                                   {"firmware", run.firmware},
                                                   {"device_id", run.deviceId},
                                                   {"reason", run.reason}});
    for (const StepRecord &s : run.steps) {
        if (!why.isEmpty())
            break;
        why = checkRow(
            recordTable(Record::Steps),
            {{"step", s.step}, {"answer", s.answer}, {"expected", s.expected}, {"note", s.note}});
        if (why.isEmpty() && s.measured)
            why = checkRow(recordTable(Record::Measurements),
                           {{"low", s.low}, {"high", s.high}, {"unit", s.unit}});
        for (const AttemptRecord &a : s.attempts)
            if (why.isEmpty())
                why = checkRow(recordTable(Record::Attempts),
                               {{"answer", a.answer}, {"note", a.note}});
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

int recordedChars(Record table, const char *column)
{
    for (const Column &c : recordTable(table).columns)
        if (qstrcmp(c.name, column) == 0)
            return c.maxChars;
    return 0;
}
