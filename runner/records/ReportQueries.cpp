#include "ReportQueries.h"

#include "RecordsSelect.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <future>
#include <tuple>
#include <vector>

namespace {

using Rows = QList<QStringList>;

std::optional<double> limit(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

Histogram histogram(double blo, double bhi)
{
    Histogram h;
    h.low = blo;
    h.width = (bhi > blo ? bhi - blo : 1.0) / HistogramBins;
    h.counts = QList<int>(HistogramBins, 0);
    return h;
}

// The bin of x in h, whose range holds it; the last bin holds its upper edge.
int binOf(const Histogram &h, double x)
{
    const double bin = std::floor((x - h.low) / h.width);
    return bin >= 0 ? int(std::min(bin, double(HistogramBins - 1))) : 0;
}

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
// report's queries: on the file in parts over connections of their own at
// once; on the server in one, which the server itself spreads over its
// workers (a part's condition on seq is one it cannot estimate, and it
// would take nested loops for a part it thinks a few hundred rows).
constexpr int FileParts = 3;

QString measurementValuesSql(const RunConditions &w, int part, int parts)
{
    return QStringLiteral("SELECT r.script, s.line, s.step, m.low, m.high, m.unit, m.value, "
                          "count(*) FROM measurements m JOIN steps s ON s.run_id = m.run_id AND "
                          "s.seq = m.seq JOIN runs r ON r.run_id = m.run_id "
                          "WHERE m.value IS NOT NULL") +
           (parts > 1 ? QStringLiteral(" AND m.seq % %1 = %2").arg(parts).arg(part) : QString()) +
           w.sql +
           // The value first: the file sorts on it, and it tells rows apart soonest.
           QStringLiteral(" GROUP BY m.value, s.line, m.low, m.high, m.unit, s.step, r.script");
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
// histogram spans LOW - T/4 .. HIGH + T/4 (T = HIGH - LOW) and values beyond
// are counted apart; else it spans the values and the limit there is.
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
    const bool apart = lo && hi && *hi > *lo;
    if (apart) {
        const double t = *hi - *lo;
        const double start = *lo - t / 4.0;
        m.histogram = histogram(start, *hi + t / 4.0);
        m.histogram.width = 1.5 * t / HistogramBins;
        for (const Tally &v : values) {
            if (v.value < start)
                m.histogram.below += int(v.count);
            else if (v.value > start + 1.5 * t)
                m.histogram.above += int(v.count);
            else
                m.histogram.counts[binOf(m.histogram, v.value)] += int(v.count);
            if (std::abs(v.value - *lo) <= t / 10.0)
                m.nearLow += int(v.count);
            if (std::abs(v.value - *hi) <= t / 10.0)
                m.nearHigh += int(v.count);
        }
    } else {
        m.histogram = histogram(lo && *lo < m.minimum ? *lo : m.minimum,
                                hi && *hi > m.maximum ? *hi : m.maximum);
        for (const Tally &v : values)
            m.histogram.counts[binOf(m.histogram, v.value)] += int(v.count);
    }
    for (const Tally &v : values) {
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
    // A unit's time: its counted runs of the script together.
    Rows units;
    error = selectRecords(source,
                          {{QStringLiteral("SELECT r.script, sum(") + ms +
                                QStringLiteral(") FROM runs r WHERE r.ended_at >= r.started_at") +
                                w.sql + QStringLiteral(" GROUP BY r.script, r.serial"),
                            w.params, &units}});
    if (!error.isEmpty())
        return {};
    QMap<QString, QList<double>> byScript;
    for (const QStringList &r : std::as_const(units))
        byScript[r[0]].append(r[1].toDouble() / 1000.0);
    QList<TestTimes> times;
    for (auto at = byScript.cbegin(); at != byScript.cend(); ++at) {
        const auto [least, most] = std::minmax_element(at->cbegin(), at->cend());
        TestTimes t{at.key(), int(at->size()), 0, *least, *most, histogram(*least, *most)};
        for (const double seconds : *at) {
            t.mean += seconds;
            t.histogram.counts[binOf(t.histogram, seconds)] += 1;
        }
        t.mean /= double(t.units);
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
    return limit(low);
}

std::optional<double> MeasurementStats::highLimit() const
{
    return limit(high);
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
