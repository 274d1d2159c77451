#include "ReportQueries.h"

#include "RecordsSelect.h"
#include "Schema.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <tuple>
#include <vector>

namespace {

using Rows = QList<QStringList>;

// A value of a measurement step, and how many times it was answered.
struct Tally
{
    double value;
    qint64 count;
};

using MeasurementKey = std::tuple<QString, int, QString, QString, QString, QString>;

// What a measurement step is known by, and its values: read once, grouped
// by value, so that a line's answers (a few hundred distinct values a step)
// cross from the store as a few thousand rows, and every figure is computed
// here the same way for the file and the server. The heaviest of the
// report's queries: on the server in one, which the server itself spreads
// over its workers (a part's condition it cannot estimate would have it take
// nested loops for a part it thinks a few hundred rows); on the file in
// parts by run id over connections of their own at once, each the runs of
// its range first, then their measurements and steps by key, which the file
// would otherwise seek a run and a step for at every measurement. Run ids
// are UUIDs as a line writes them: three parts of about a third each; any
// others are counted the same, in fewer parts.
constexpr const char *FileSplits[] = {"5", "a"};
constexpr int FileParts = int(std::size(FileSplits)) + 1;

QString measurementValuesSql(const RunConditions &w, int part, int parts)
{
    const QString columns =
        QStringLiteral("SELECT r.script, s.line, s.step, m.low, m.high, m.unit, m.value, count(*)");
    // The value first: the file sorts on it, and it tells rows apart soonest.
    const QString groups =
        QStringLiteral(" GROUP BY m.value, s.line, m.low, m.high, m.unit, s.step, r.script");
    if (parts == 1)
        return columns +
               QStringLiteral(" FROM measurements m JOIN steps s ON s.run_id = m.run_id AND "
                              "s.seq = m.seq JOIN runs r ON r.run_id = m.run_id "
                              "WHERE m.value IS NOT NULL") +
               w.sql + groups;
    // A cross join is the file's order of tables as written.
    QString range;
    if (part > 0)
        range += QStringLiteral(" AND r.run_id >= '%1'").arg(QLatin1String(FileSplits[part - 1]));
    if (part < parts - 1)
        range += QStringLiteral(" AND r.run_id < '%1'").arg(QLatin1String(FileSplits[part]));
    return columns +
           QStringLiteral(" FROM runs r CROSS JOIN measurements m CROSS JOIN steps s "
                          "WHERE m.run_id = r.run_id AND s.run_id = m.run_id AND s.seq = m.seq "
                          "AND m.value IS NOT NULL") +
           range + w.sql + groups;
}

// n, mean and spread of the values, scaled by a power of two that brings
// the largest to 1 (exact, and no square overflows), the spread summed about
// the mean (nothing cancels).
void describeSpread(MeasurementStats &m, const QList<Tally> &values)
{
    double largest = 0;
    for (const Tally &t : values)
        largest = std::max(largest, std::abs(t.value));
    int exponent = 0;
    if (std::isfinite(largest))
        std::frexp(largest, &exponent);
    const auto scaled = [exponent](double x) { return std::ldexp(x, -exponent); };
    double sum = 0;
    for (const Tally &t : values)
        sum += double(t.count) * scaled(t.value);
    const double mean = sum / double(m.n);
    double squares = 0;
    for (const Tally &t : values)
        squares += double(t.count) * (scaled(t.value) - mean) * (scaled(t.value) - mean);
    m.mean = std::ldexp(mean, exponent);
    if (m.n > 1)
        m.deviation = std::ldexp(std::sqrt(squares / double(m.n - 1)), exponent);
}

// Every figure of a step from its values. With both limits apart, the
// histogram spans LOW - T/4 .. HIGH + T/4 (T = HIGH - LOW) rounded out to
// whole bins, and values beyond are counted apart; else it spans the values
// and the limit there is.
void describe(MeasurementStats &m, const QList<Tally> &values)
{
    m.minimum = values.front().value;
    m.maximum = values.front().value;
    for (const Tally &t : values) {
        m.n += int(t.count);
        m.minimum = std::min(m.minimum, t.value);
        m.maximum = std::max(m.maximum, t.value);
    }
    describeSpread(m, values);
    const auto lo = m.lowLimit(), hi = m.highLimit();
    if (lo && hi && *hi > *lo) {
        const double t = *hi - *lo;
        m.histogram = roundHistogram(*lo - t / 4.0, *hi + t / 4.0, *lo - t / 4.0, lo, hi);
        for (const Tally &v : values) {
            if (std::abs(v.value - *lo) <= t / 10.0)
                m.nearLow += int(v.count);
            if (std::abs(v.value - *hi) <= t / 10.0)
                m.nearHigh += int(v.count);
        }
    } else {
        const double from = lo ? std::min(*lo, m.minimum) : m.minimum,
                     to = hi ? std::max(*hi, m.maximum) : m.maximum;
        m.histogram = roundHistogram(from, to, from, lo, hi);
    }
    for (const Tally &v : values) {
        m.histogram.add(v.value, int(v.count));
        if (lo && v.value < *lo)
            m.belowLow += int(v.count);
        if (hi && v.value > *hi)
            m.aboveHigh += int(v.count);
    }
}

QList<MeasurementStats> measurements(const RecordsSource &source, const RunConditions &w,
                                     QString &error)
{
    const int count = source.central.isEmpty() ? FileParts : 1;
    QList<Rows> parts(count);
    QStringList whys(count);
    std::vector<std::future<void>> running;
    for (int p = 0; p < count; ++p)
        running.push_back(std::async(std::launch::async, [&, p] {
            whys[p] =
                selectRecords(source, {{measurementValuesSql(w, p, count), w.params, &parts[p]}});
        }));
    for (auto &part : running)
        part.get();
    // Ordered here: the file and the server collate text differently.
    QMap<MeasurementKey, QList<Tally>> byKey;
    for (int p = 0; p < count; ++p) {
        if (!whys[p].isEmpty()) {
            error = whys[p];
            return {};
        }
        for (const QStringList &r : std::as_const(parts[p]))
            byKey[{r[0], r[1].toInt(), r[2], r[3], r[4], r[5]}].append(
                {r[6].toDouble(), r[7].toLongLong()});
    }
    QList<MeasurementStats> stats;
    for (auto at = byKey.cbegin(); at != byKey.cend(); ++at) {
        MeasurementStats m;
        std::tie(m.script, m.line, m.step, m.low, m.high, m.unit) = at.key();
        describe(m, *at);
        stats.append(m);
    }
    return stats;
}

QList<TestTimes> testTimes(const RecordsSource &source, const RunConditions &w, QString &error)
{
    // Whole milliseconds, as the records hold them, added up exactly: the
    // file's day numbers are off by some microseconds, which the server's
    // exact interval is not.
    const QString ms =
        source.central.isEmpty()
            ? QStringLiteral("CAST(round((julianday(r.ended_at) - julianday(r.started_at)) * "
                             "86400000.0) AS INTEGER)")
            : QStringLiteral("CAST(round(EXTRACT(EPOCH FROM CAST(r.ended_at AS TIMESTAMPTZ) - "
                             "CAST(r.started_at AS TIMESTAMPTZ)) * 1000) AS BIGINT)");
    // A unit's time: its counted runs of the script together; the units
    // counted by their time, a few thousand rows however many units a
    // year's records hold.
    Rows tally;
    error = selectRecords(
        source,
        {{QStringLiteral("SELECT u.script, u.time_ms, count(*) FROM (SELECT r.script AS "
                         "script, sum(") +
              ms + QStringLiteral(") AS time_ms FROM runs r WHERE r.ended_at >= r.started_at") +
              w.sql +
              QStringLiteral(" GROUP BY r.script, r.serial) u GROUP BY u.script, u.time_ms"),
          w.params, &tally}});
    if (!error.isEmpty())
        return {};
    QMap<QString, QList<std::pair<qint64, qint64>>> byScript; // milliseconds, units
    for (const QStringList &r : std::as_const(tally))
        byScript[r[0]].append({r[1].toLongLong(), r[2].toLongLong()});
    QList<TestTimes> times;
    for (auto at = byScript.cbegin(); at != byScript.cend(); ++at) {
        qint64 units = 0, total = 0, least = at->front().first, most = least;
        for (const auto &[time, count] : *at) {
            units += count;
            total += time * count;
            least = std::min(least, time);
            most = std::max(most, time);
        }
        // On an axis from zero.
        TestTimes t{at.key(),
                    int(units),
                    double(total) / 1000.0 / double(units),
                    double(least) / 1000.0,
                    double(most) / 1000.0,
                    roundHistogram(double(least) / 1000.0, double(most) / 1000.0, 0, std::nullopt,
                                   std::nullopt)};
        for (const auto &[time, count] : *at)
            t.histogram.add(double(time) / 1000.0, int(count));
        times.append(t);
    }
    return times;
}

QString neverPassed(const RecordsSource &source, const RunConditions &w, ReportFigures &figures)
{
    // The newest first, with how many in all (counted before the limit),
    // their last run found again by its unit and time.
    Rows listed;
    const QString why = selectRecords(
        source,
        {{QStringLiteral("SELECT n.serial, n.script, n.runs, n.last, x.result, x.status, "
                         "x.station, n.total FROM (SELECT r.serial AS serial, r.script AS script, "
                         "count(*) AS runs, max(r.started_at) AS last, count(*) OVER () AS total "
                         "FROM runs r WHERE 1 = 1") +
              w.sql + QStringLiteral(" GROUP BY r.serial, r.script HAVING sum(CASE WHEN ") +
              passingRun() +
              QStringLiteral(" THEN 1 ELSE 0 END) = 0 ORDER BY max(r.started_at) DESC, r.serial, "
                             "r.script LIMIT %1) n "
                             "JOIN runs x ON x.serial = n.serial AND x.script = n.script AND "
                             "x.started_at = n.last")
                  .arg(NeverPassedShown),
          w.params, &listed}});
    if (!why.isEmpty())
        return why;
    figures.neverPassedUnits = listed.isEmpty() ? 0 : listed[0][7].toInt();
    QMap<std::pair<QString, QString>, NeverPassed> byUnit;
    for (const QStringList &r : listed)
        byUnit.insert({r[1], r[0]}, {r[0], r[1], r[2].toInt(), r[3], runResult(r[4], r[5]), r[6]});
    figures.neverPassed = byUnit.values();
    return {};
}

} // namespace

std::optional<double> MeasurementStats::lowLimit() const
{
    return limitNumber(low);
}

std::optional<double> MeasurementStats::highLimit() const
{
    return limitNumber(high);
}

std::optional<double> MeasurementStats::cp() const
{
    const auto l = lowLimit(), h = highLimit();
    if (!l || !h || !deviation || *deviation <= 0)
        return std::nullopt;
    return (*h - *l) / (6 * *deviation);
}

std::optional<double> MeasurementStats::cpk() const
{
    const auto l = lowLimit(), h = highLimit();
    if ((!l && !h) || !deviation || *deviation <= 0)
        return std::nullopt;
    // One limit: only the side it has.
    std::optional<double> k;
    if (l)
        k = (mean - *l) / (3 * *deviation);
    if (h)
        k = std::min(k.value_or(INFINITY), (*h - mean) / (3 * *deviation));
    return k;
}

QString MeasurementStats::clusteredAt() const
{
    // docs/records.md: at least a quarter of ten values or more within a
    // tenth of the tolerance of one limit.
    if (n < 10)
        return {};
    if (nearLow * 4 >= n && nearLow >= nearHigh)
        return QStringLiteral("low");
    if (nearHigh * 4 >= n)
        return QStringLiteral("high");
    return {};
}

ReportFigures reportFigures(const RecordsSource &source, const RunFilter &filter)
{
    // A refused unit was not tested: no time spent on it, nothing it failed.
    RunConditions w = runConditions(filter);
    w.sql += QStringLiteral(" AND r.status <> ") + sqlWord(RunStatus::Refused);
    ReportFigures figures;
    // Each over a connection of its own, at once.
    QString measured, timed;
    auto measuring = std::async(std::launch::async,
                                [&] { figures.measurements = measurements(source, w, measured); });
    auto timing =
        std::async(std::launch::async, [&] { figures.testTimes = testTimes(source, w, timed); });
    const QString listed = neverPassed(source, w, figures);
    measuring.get();
    timing.get();
    for (const QString &why : {measured, timed, listed})
        if (figures.error.isEmpty())
            figures.error = why;
    return figures;
}
