#include "Yield.h"

#include "RecordsSelect.h"

#include <QDate>
#include <QMap>

#include <tuple>

namespace {

// The unit's runs at a station with a script are its group. Interrupted runs
// are not counted: the operator stopped them, the unit was not judged. A unit
// belongs to the day of its first counted run in its group (of its first run
// when none counts), and every run of its group counts there, so that days add
// up to weeks and to the whole. Started_at is of one width, so started_at ||
// run_id orders runs as (started_at, run_id) does.
const QString YieldSql = QStringLiteral(
    "WITH f AS (SELECT r.run_id, r.serial, r.station, r.script, r.started_at, r.status, "
    "r.result, CASE WHEN r.status = 'interrupted' THEN 0 ELSE 1 END AS counted, "
    "r.started_at || r.run_id AS run_key FROM runs r WHERE 1 = 1%1), "
    "u AS (SELECT station, script, status, result, counted, run_key, "
    "min(CASE WHEN counted = 1 THEN run_key END) OVER unit AS first_key, "
    "max(CASE WHEN counted = 1 THEN run_key END) OVER unit AS last_key, "
    "min(started_at) OVER unit AS first_start "
    "FROM f WINDOW unit AS (PARTITION BY station, script, serial)), "
    "d AS (SELECT station, script, status, result, counted, "
    "CASE WHEN run_key = first_key THEN 1 ELSE 0 END AS first_run, "
    "CASE WHEN run_key = last_key THEN 1 ELSE 0 END AS last_run, "
    "CASE WHEN status = 'complete' AND result = 'pass' THEN 1 ELSE 0 END AS passed, "
    "substr(coalesce(first_key, first_start), 1, 10) AS unit_day FROM u) "
    "SELECT station, script, unit_day, sum(first_run), "
    "sum(CASE WHEN first_run = 1 AND passed = 1 THEN 1 ELSE 0 END), "
    "sum(CASE WHEN last_run = 1 AND passed = 1 THEN 1 ELSE 0 END), "
    "count(*), sum(passed), "
    "sum(CASE WHEN counted = 1 AND result = 'fail' THEN 1 ELSE 0 END), "
    // An aborted run is judged and never a pass: with no failed step, an error.
    "sum(CASE WHEN counted = 1 AND passed = 0 AND result <> 'fail' THEN 1 ELSE 0 END), "
    "sum(CASE WHEN status = 'aborted' THEN 1 ELSE 0 END), "
    "sum(1 - counted) "
    "FROM d GROUP BY station, script, unit_day");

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
    result.error = selectRecords(source, {{YieldSql.arg(where.sql), where.params, &days}});
    if (!result.error.isEmpty())
        return result;
    // Units belong to one day each, so the days' figures add up to the
    // week's and the whole's. Ordered here: the file and the server collate
    // text differently.
    QMap<std::tuple<QString, QString, QString>, YieldRow> rows;
    for (const QStringList &d : std::as_const(days)) {
        const QString period = periodOf(d[2], by);
        YieldRow &row = rows[{d[0], d[1], period}];
        row.station = d[0];
        row.script = d[1];
        row.period = period;
        row.units += d[3].toInt();
        row.firstPassUnits += d[4].toInt();
        row.finalPassUnits += d[5].toInt();
        row.runs += d[6].toInt();
        row.passedRuns += d[7].toInt();
        row.failedRuns += d[8].toInt();
        row.errorRuns += d[9].toInt();
        row.abortedRuns += d[10].toInt();
        row.interruptedRuns += d[11].toInt();
    }
    result.rows = rows.values();
    return result;
}
