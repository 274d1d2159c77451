#include "Yield.h"

#include "RecordsSelect.h"

#include <QDate>
#include <QMap>

#include <tuple>

namespace {

// The width of a start, 2026-12-17T08:05:34.123Z, in the records.
constexpr int StartWidth = 24;

// The unit's runs at a station with a script are its group. Interrupted runs
// are not counted: the operator stopped them, the unit was not judged. A unit
// belongs to the day of its first counted run in its group (of its first run
// when none counts), and every run of its group counts there, so that days add
// up to weeks and to the whole. A counted run's key is its start (of one
// width), whether it passed, and its id: the least key is the unit's first
// counted run and says whether it passed, the greatest its last.
const QString YieldSql =
    QStringLiteral("WITH f AS (SELECT r.serial, r.station, r.script, r.started_at, r.status, "
                   "r.result, CASE WHEN ") +
    QLatin1StringView(PassingRun) +
    QStringLiteral(" THEN 1 ELSE 0 END AS passed, CASE WHEN r.status = 'interrupted' THEN NULL "
                   "ELSE r.started_at || CASE WHEN ") +
    QLatin1StringView(PassingRun) +
    QStringLiteral(
        " THEN '1' ELSE '0' END || r.run_id END AS run_key FROM runs r WHERE 1 = 1%1), "
        "u AS (SELECT station, script, min(run_key) AS first_key, max(run_key) AS last_key, "
        "min(started_at) AS first_start, count(*) AS runs, sum(passed) AS passed, "
        "sum(CASE WHEN run_key IS NOT NULL AND result = 'fail' THEN 1 ELSE 0 END) AS failed, "
        // An aborted run is judged and never a pass: with no failed step, an error.
        "sum(CASE WHEN run_key IS NOT NULL AND passed = 0 AND result <> 'fail' THEN 1 ELSE 0 END) "
        "AS errors, sum(CASE WHEN status = 'aborted' THEN 1 ELSE 0 END) AS aborted, "
        "sum(CASE WHEN run_key IS NULL THEN 1 ELSE 0 END) AS interrupted "
        "FROM f GROUP BY station, script, serial) "
        "SELECT station, script, substr(coalesce(first_key, first_start), 1, 10), "
        "count(first_key), "
        "sum(CASE WHEN substr(first_key, %2, 1) = '1' THEN 1 ELSE 0 END), "
        "sum(CASE WHEN substr(last_key, %2, 1) = '1' THEN 1 ELSE 0 END), "
        "sum(runs), sum(passed), sum(failed), sum(errors), sum(aborted), sum(interrupted) "
        "FROM u GROUP BY station, script, substr(coalesce(first_key, first_start), 1, 10)");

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
    const RunConditions where = runConditions(filter);
    QList<QStringList> days;
    YieldRows result;
    result.error = selectRecords(
        source, {{YieldSql.arg(where.sql, QString::number(StartWidth + 1)), where.params, &days}});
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
    }
    return {rows.values(), days.error};
}
