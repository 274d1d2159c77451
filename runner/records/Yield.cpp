#include "Yield.h"

#include "RecordsSelect.h"
#include "Schema.h"
#include "model/UnitRun.h"

#include <QDate>
#include <QMap>

#include <algorithm>
#include <tuple>

namespace {

// The width of a start, 2026-12-17T08:05:34.123Z, in the records.
constexpr int StartWidth = 24;

// The unit's runs at a station with a script are its group. Interrupted runs
// are not counted: the operator stopped them, the unit was not judged; a
// refused run is no test at all, and is shown apart. A unit belongs to the
// day of its first counted run in its group (of its first run when none
// counts), and every run of its group counts there, so that days add up to
// weeks and to the whole. A counted run's key is its start (of one width),
// whether it passed, and its id: the least key is the unit's first counted
// run and says whether it passed, the greatest its last.
//
// The store keeps each unit's keys and counts as its runs are written
// (unit_tests, per script version and line too, which the filters tell
// apart): a unit whose runs all lie in the period asked is read from there;
// only one whose runs lie on both sides of the period's start or end has its
// runs read again, those within.
const QString UnitsSql = QStringLiteral(
    "WITH k AS (%1), u AS (SELECT station, script, min(first_key) AS first_key, "
    "max(last_key) AS last_key, min(first_start) AS first_start, sum(runs) AS runs, "
    "sum(passed) AS passed, sum(failed) AS failed, sum(errors) AS errors, sum(aborted) AS "
    "aborted, sum(interrupted) AS interrupted FROM k GROUP BY station, script, serial) "
    "SELECT station, script, substr(coalesce(first_key, first_start), 1, 10), count(first_key), "
    "sum(CASE WHEN substr(first_key, %2, 1) = '1' THEN 1 ELSE 0 END), "
    "sum(CASE WHEN substr(last_key, %2, 1) = '1' THEN 1 ELSE 0 END), "
    "sum(runs), sum(passed), sum(failed), sum(errors), sum(aborted), sum(interrupted) "
    "FROM u GROUP BY station, script, substr(coalesce(first_key, first_start), 1, 10)");

// Refusals, by the day each was made and what the unit lacked, its serial
// left out so that alike reasons count together.
const QString RefusedSql =
    QStringLiteral(
        "SELECT r.station, r.script, substr(r.started_at, 1, 10), CASE WHEN substr(r.reason, 1, "
        "length(r.serial) + 1) = r.serial || ' ' THEN substr(r.reason, length(r.serial) + 2) "
        "ELSE r.reason END AS lacked, count(*) FROM runs r WHERE r.status = ") +
    sqlWord(RunStatus::Refused) +
    QStringLiteral("%1 GROUP BY r.station, r.script, substr(r.started_at, 1, 10), lacked");

// The first and last start a period allows when it names none.
const QString Earliest = QStringLiteral("0000-01-01T00:00:00.000Z");
const QString Latest = QStringLiteral("9999-12-31T23:59:59.999Z");

// The units' part of the yield, and its values.
RunConditions unitsQuery(const RunFilter &filter)
{
    RunFilter group = filter;
    group.since = group.until = {};
    group.result.clear();
    const RunConditions g = runConditions(group);
    RunConditions q;
    if (!filter.since.isValid() && !filter.until.isValid()) {
        q.sql = UnitsSql.arg(QStringLiteral("SELECT r.* FROM unit_tests r WHERE 1 = 1") + g.sql,
                             QString::number(StartWidth + 1));
        q.params = g.params;
        return q;
    }
    const QString since = filter.since.isValid() ? isoTime(filter.since) : Earliest;
    const QString until = filter.until.isValid() ? isoTime(filter.until) : Latest;
    const QString inside = QStringLiteral("r.first_start >= ? AND r.last_start < ?");
    const QString across =
        QStringLiteral(" AND r.last_start >= ? AND r.first_start < ? AND NOT (") + inside +
        QStringLiteral(") AND x.started_at >= ? AND x.started_at < ?");
    const QString within = QStringLiteral("SELECT r.* FROM unit_tests r WHERE ") + inside + g.sql;
    const QString runsOf = unitTestsSelect(
        QStringLiteral("unit_tests r JOIN runs x ON x.station = r.station AND x.script = r.script "
                       "AND x.serial = r.serial AND x.script_sha256 = r.script_sha256 AND x.line "
                       "= r.line"),
        QStringLiteral("x."), g.sql + across);
    q.sql = UnitsSql.arg(within + QStringLiteral(" UNION ALL ") + runsOf,
                         QString::number(StartWidth + 1));
    q.params = QStringList{since, until} + g.params + g.params +
               QStringList{since, until, since, until, since, until};
    return q;
}

QString periodOf(const QString &day, YieldPeriod by)
{
    if (by == YieldPeriod::Day)
        return day;
    if (by == YieldPeriod::Whole)
        return {};
    int year = 0;
    const int week = QDate::fromString(day, QStringLiteral("yyyy-MM-dd")).weekNumber(&year);
    return QStringLiteral("%1-W%2")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(week, 2, 10, QLatin1Char('0'));
}

std::optional<double> share(int part, int whole)
{
    if (whole <= 0)
        return std::nullopt;
    return double(part) / whole;
}

} // namespace

std::optional<double> YieldRow::firstPassYield() const
{
    return share(firstPassUnits, units);
}

std::optional<double> YieldRow::finalYield() const
{
    return share(finalPassUnits, units);
}

std::optional<double> YieldRow::runsPerUnit() const
{
    return share(runs - interruptedRuns, units);
}

YieldRows lineYield(const RecordsSource &source, const RunFilter &filter, YieldPeriod by)
{
    RunFilter runs = filter;
    runs.result.clear();
    const RunConditions units = unitsQuery(filter), refusals = runConditions(runs);
    QList<QStringList> days, refused;
    YieldRows result;
    result.error =
        selectRecords(source, {{units.sql, units.params, &days},
                               {RefusedSql.arg(refusals.sql), refusals.params, &refused}});
    if (!result.error.isEmpty())
        return result;
    for (const QStringList &d : std::as_const(days)) {
        YieldRow row;
        row.station = d[0];
        row.script = d[1];
        row.period = d[2];
        row.units = d[3].toInt();
        row.firstPassUnits = d[4].toInt();
        row.finalPassUnits = d[5].toInt();
        row.runs = d[6].toInt();
        row.passedRuns = d[7].toInt();
        row.failedRuns = d[8].toInt();
        row.errorRuns = d[9].toInt();
        row.abortedRuns = d[10].toInt();
        row.interruptedRuns = d[11].toInt();
        result.rows.append(row);
    }
    // Refusals by the day they were made, beside that day's units.
    QMap<std::tuple<QString, QString, QString>, qsizetype> dayRows;
    for (qsizetype i = 0; i < result.rows.size(); ++i)
        dayRows.insert({result.rows[i].station, result.rows[i].script, result.rows[i].period}, i);
    for (const QStringList &d : std::as_const(refused)) {
        auto at = dayRows.find({d[0], d[1], d[2]});
        if (at == dayRows.end()) {
            YieldRow row;
            row.station = d[0];
            row.script = d[1];
            row.period = d[2];
            result.rows.append(row);
            at = dayRows.insert({d[0], d[1], d[2]}, result.rows.size() - 1);
        }
        YieldRow &row = result.rows[*at];
        const int count = d[4].toInt();
        row.refusedRuns += count;
        row.refusals.append({d[3], count});
    }
    return yieldBy(result, by);
}

YieldRows yieldBy(const YieldRows &days, YieldPeriod by)
{
    // Units belong to one day each, so the days' figures add up to the
    // week's and the whole's. Ordered here: the file and the server collate
    // text differently.
    QMap<std::tuple<QString, QString, QString>, YieldRow> rows;
    for (const YieldRow &d : days.rows) {
        const QString period = periodOf(d.period, by);
        YieldRow &row = rows[{d.station, d.script, period}];
        row.station = d.station;
        row.script = d.script;
        row.period = period;
        row.units += d.units;
        row.firstPassUnits += d.firstPassUnits;
        row.finalPassUnits += d.finalPassUnits;
        row.runs += d.runs;
        row.passedRuns += d.passedRuns;
        row.failedRuns += d.failedRuns;
        row.errorRuns += d.errorRuns;
        row.abortedRuns += d.abortedRuns;
        row.interruptedRuns += d.interruptedRuns;
        row.refusedRuns += d.refusedRuns;
        for (const Refusal &r : d.refusals) {
            auto seen = std::find_if(row.refusals.begin(), row.refusals.end(),
                                     [&](const Refusal &s) { return s.reason == r.reason; });
            if (seen == row.refusals.end())
                row.refusals.append(r);
            else
                seen->count += r.count;
        }
    }
    for (YieldRow &row : rows)
        std::stable_sort(row.refusals.begin(), row.refusals.end(),
                         [](const Refusal &a, const Refusal &b) {
                             return a.count != b.count ? a.count > b.count : a.reason < b.reason;
                         });
    return {rows.values(), days.error};
}
