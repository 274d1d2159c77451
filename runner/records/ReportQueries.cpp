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

// The bin of value x over the range [lo, hi] the CTE named from gives, as
// SQL: the last bin holds hi, and a range of one value is a bin of width 1
// about it.
QString binOf(const QString &x, const QString &from)
{
    const QString width = QStringLiteral("(CASE WHEN %1.bhi > %1.blo THEN (%1.bhi - %1.blo) "
                                         "ELSE 1.0 END / %2)")
                              .arg(from)
                              .arg(HistogramBins);
    const QString bin = QStringLiteral("floor((%1 - %2.blo) / %3)").arg(x, from, width);
    return QStringLiteral("CASE WHEN %1 >= %2 THEN %2 ELSE %1 END").arg(bin).arg(HistogramBins - 1);
}

Histogram histogram(double blo, double bhi)
{
    Histogram h;
    h.low = blo;
    h.width = (bhi > blo ? bhi - blo : 1.0) / HistogramBins;
    h.counts = QList<int>(HistogramBins, 0);
    return h;
}

void addBin(Histogram &h, const QString &bin, const QString &count)
{
    const int at = std::clamp(int(bin.toDouble()), 0, HistogramBins - 1);
    h.counts[at] += count.toInt();
}

// A measurement step is known by these, in its CTE k.
const QString MeasurementKey = QStringLiteral("script, line, step, low, high, unit");

QString measurementJoin(const QString &a, const QString &b)
{
    QStringList on;
    for (const QString &c : MeasurementKey.split(QStringLiteral(", ")))
        on.append(QStringLiteral("%1.%3 = %2.%3").arg(a, b, c));
    return on.join(QStringLiteral(" AND "));
}

using MeasurementKeyTuple = std::tuple<QString, int, QString, QString, QString, QString>;

// The limits as numbers, and whether both are there and apart: the steps
// whose histogram is drawn about them.
const QString Low = QStringLiteral("CAST(m.low AS DOUBLE PRECISION)");
const QString High = QStringLiteral("CAST(m.high AS DOUBLE PRECISION)");
const QString TwoLimits = QStringLiteral("(CASE WHEN m.low = '' OR m.high = '' THEN 0 WHEN ") +
                          High + QStringLiteral(" > ") + Low +
                          QStringLiteral(" THEN 1 ELSE 0 END) = ");

const QString MeasurementsFrom =
    QStringLiteral(" FROM measurements m JOIN steps s ON s.run_id = m.run_id AND s.seq = m.seq "
                   "JOIN runs r ON r.run_id = m.run_id WHERE m.value IS NOT NULL AND ");

// What a step is known by.
const QString MeasurementGroup = QStringLiteral("r.script, s.line, s.step, m.low, m.high, m.unit");

MeasurementStats &statsOf(QMap<MeasurementKeyTuple, MeasurementStats> &byKey, const QStringList &r)
{
    const MeasurementKeyTuple key{r[0], r[1].toInt(), r[2], r[3], r[4], r[5]};
    auto at = byKey.find(key);
    if (at == byKey.end()) {
        MeasurementStats m;
        m.script = r[0];
        m.line = r[1].toInt();
        m.step = r[2];
        m.low = r[3];
        m.high = r[4];
        m.unit = r[5];
        at = byKey.insert(key, m);
    }
    return *at;
}

// A step with both limits in one pass over its values, bin by bin: the
// histogram spans LOW - T/4 .. HIGH + T/4 (T = HIGH - LOW), and the spread is
// summed about the limits' middle c, near enough to the mean that the sum of
// squares keeps it: s^2 = (S2 - S1^2 / n) / (n - 1), with S1, S2 the sums of
// x - c and its square.
QString aboutTheLimits(const RecordsSource &source, const RunConditions &w,
                       QMap<MeasurementKeyTuple, MeasurementStats> &byKey)
{
    const QString v = QStringLiteral("m.value");
    // PostgreSQL reads a text as a number slowly, and would read each limit
    // of every row many times: there each pair of limits is read once, and
    // joined.
    const bool server = !source.central.isEmpty();
    const QString lo = server ? QStringLiteral("l.lo") : Low;
    const QString hi = server ? QStringLiteral("l.hi") : High;
    QString from = MeasurementsFrom + TwoLimits + u'1';
    if (server)
        from = QString(MeasurementsFrom)
                   .replace(
                       QStringLiteral(" WHERE "),
                       QStringLiteral(" JOIN (SELECT DISTINCT low, high, ") + Low +
                           QStringLiteral(" AS lo, ") + High +
                           QStringLiteral(" AS hi FROM measurements m WHERE low <> '' AND high <> "
                                          "'') l ON l.low = m.low AND l.high = m.high AND l.hi > "
                                          "l.lo WHERE ")) +
               QStringLiteral("1 = 1");
    const QString c = QStringLiteral("((%1 + %2) / 2.0)").arg(lo, hi);
    const QString t = QStringLiteral("(%1 - %2)").arg(hi, lo);
    const QString start = QStringLiteral("(%1 - %2 / 4.0)").arg(lo, t);
    const QString width = QStringLiteral("(1.5 * %1 / %2)").arg(t).arg(HistogramBins);
    const QString bin = QStringLiteral("floor((%1 - %2) / %3)").arg(v, start, width);
    const QString binned =
        QStringLiteral("CASE WHEN %1 < %2 THEN -1 WHEN %1 > %2 + 1.5 * %3 THEN %4 "
                       "WHEN %5 > %6 THEN %6 ELSE %5 END")
            .arg(v, start, t)
            .arg(HistogramBins)
            .arg(bin)
            .arg(HistogramBins - 1);
    const QString near =
        QStringLiteral("sum(CASE WHEN abs(%1 - %2) <= %3 / 10.0 THEN 1 ELSE 0 END)");
    const QString select =
        QStringLiteral("SELECT ") + MeasurementGroup + QStringLiteral(", ") + binned +
        QStringLiteral(", count(*), sum(%1 - %2), sum((%1 - %2) * (%1 - %2)), min(%1), "
                       "max(%1), sum(CASE WHEN %1 < %3 THEN 1 ELSE 0 END), "
                       "sum(CASE WHEN %1 > %4 THEN 1 ELSE 0 END), ")
            .arg(v, c, lo, hi) +
        near.arg(v, lo, t) + QStringLiteral(", ") + near.arg(v, hi, t) + from + w.sql;
    // The heaviest of the report's queries, in parts over connections of
    // their own at once: every figure is a sum, a least or a greatest, which
    // the parts' add up to.
    constexpr int Parts = 3;
    QList<Rows> parts(Parts);
    QStringList whys(Parts);
    std::vector<std::future<void>> running;
    for (int p = 0; p < Parts; ++p)
        running.push_back(std::async(std::launch::async, [&, p] {
            whys[p] = selectRecords(
                source, {{select + QStringLiteral(" AND m.seq % %1 = %2").arg(Parts).arg(p) +
                              QStringLiteral(" GROUP BY ") + MeasurementGroup +
                              QStringLiteral(", ") + binned,
                          w.params, &parts[p]}});
        }));
    for (auto &part : running)
        part.get();
    Rows rows;
    for (int p = 0; p < Parts; ++p) {
        if (!whys[p].isEmpty())
            return whys[p];
        rows += parts[p];
    }
    QMap<MeasurementKeyTuple, std::pair<double, double>> sums; // S1, S2
    for (const QStringList &r : rows) {
        MeasurementStats &m = statsOf(byKey, r);
        const double low = m.lowLimit().value_or(0), high = m.highLimit().value_or(0);
        if (m.n == 0) {
            m.histogram = histogram(low - (high - low) / 4, high + (high - low) / 4);
            m.minimum = r[10].toDouble();
            m.maximum = r[11].toDouble();
        }
        const int count = r[7].toInt();
        m.n += count;
        auto &[s1, s2] = sums[{m.script, m.line, m.step, m.low, m.high, m.unit}];
        s1 += r[8].toDouble();
        s2 += r[9].toDouble();
        m.minimum = std::min(m.minimum, r[10].toDouble());
        m.maximum = std::max(m.maximum, r[11].toDouble());
        m.belowLow += r[12].toInt();
        m.aboveHigh += r[13].toInt();
        m.nearLow += r[14].toInt();
        m.nearHigh += r[15].toInt();
        const int at = int(r[6].toDouble());
        if (at < 0)
            m.histogram.below += count;
        else if (at >= HistogramBins)
            m.histogram.above += count;
        else
            m.histogram.counts[at] += count;
    }
    for (auto at = sums.begin(); at != sums.end(); ++at) {
        MeasurementStats &m = byKey[at.key()];
        const double c = (*m.lowLimit() + *m.highLimit()) / 2;
        const auto [s1, s2] = *at;
        m.mean = c + s1 / m.n;
        if (m.n > 1)
            m.deviation = std::sqrt(std::max(0.0, s2 - s1 * s1 / m.n) / (m.n - 1));
    }
    return {};
}

// The other steps (a limit alone, or none): the histogram spans the values
// and the limit, found first, and the spread is summed about the mean found
// first.
QString aboutTheValues(const RecordsSource &source, const RunConditions &w,
                       QMap<MeasurementKeyTuple, MeasurementStats> &byKey)
{
    const QString number = QStringLiteral(
        "CASE WHEN m.%1 = '' THEN NULL ELSE CAST(m.%1 AS DOUBLE PRECISION) END AS %2");
    const QString with =
        QStringLiteral("WITH k AS (SELECT r.script AS script, s.line AS line, s.step AS step, "
                       "m.low AS low, m.high AS high, m.unit AS unit, m.value AS v, ") +
        number.arg(QStringLiteral("low"), QStringLiteral("lo")) + QStringLiteral(", ") +
        number.arg(QStringLiteral("high"), QStringLiteral("hi")) + MeasurementsFrom + TwoLimits +
        u'0' + w.sql + QStringLiteral("), g AS (SELECT ") + MeasurementKey +
        QStringLiteral(", min(lo) AS lo, min(hi) AS hi, count(*) AS n, avg(v) AS mean, "
                       "min(v) AS vmin, max(v) AS vmax FROM k GROUP BY ") +
        MeasurementKey +
        QStringLiteral("), b AS (SELECT g.*, "
                       "CASE WHEN lo IS NOT NULL AND lo < vmin THEN lo ELSE vmin END AS blo, "
                       "CASE WHEN hi IS NOT NULL AND hi > vmax THEN hi ELSE vmax END AS bhi "
                       "FROM g) ");
    const QString on = measurementJoin(QStringLiteral("k"), QStringLiteral("b"));
    Rows stats, bins;
    const QString why = selectRecords(
        source,
        {{with +
              QStringLiteral("SELECT b.script, b.line, b.step, b.low, b.high, b.unit, "
                             "min(b.n), min(b.mean), min(b.vmin), min(b.vmax), "
                             "sum((k.v - b.mean) * (k.v - b.mean)), "
                             "sum(CASE WHEN k.v < b.lo THEN 1 ELSE 0 END), "
                             "sum(CASE WHEN k.v > b.hi THEN 1 ELSE 0 END), "
                             "min(b.blo), min(b.bhi) FROM k JOIN b ON ") +
              on + QStringLiteral(" GROUP BY b.script, b.line, b.step, b.low, b.high, b.unit"),
          w.params, &stats},
         {with + QStringLiteral("SELECT b.script, b.line, b.step, b.low, b.high, b.unit, ") +
              binOf(QStringLiteral("k.v"), QStringLiteral("b")) +
              QStringLiteral(", count(*) FROM k JOIN b ON ") + on +
              QStringLiteral(" GROUP BY b.script, b.line, b.step, b.low, b.high, b.unit, ") +
              binOf(QStringLiteral("k.v"), QStringLiteral("b")),
          w.params, &bins}});
    if (!why.isEmpty())
        return why;
    for (const QStringList &r : stats) {
        MeasurementStats &m = statsOf(byKey, r);
        m.n = r[6].toInt();
        m.mean = r[7].toDouble();
        m.minimum = r[8].toDouble();
        m.maximum = r[9].toDouble();
        if (m.n > 1)
            m.deviation = std::sqrt(std::max(0.0, r[10].toDouble()) / (m.n - 1));
        m.belowLow = r[11].toInt();
        m.aboveHigh = r[12].toInt();
        m.histogram = histogram(r[13].toDouble(), r[14].toDouble());
    }
    for (const QStringList &r : bins)
        addBin(statsOf(byKey, r).histogram, r[6], r[7]);
    return {};
}

QList<MeasurementStats> measurements(const RecordsSource &source, const RunConditions &w,
                                     QString &error)
{
    // Apart, each over a connection of its own, at once.
    QMap<MeasurementKeyTuple, MeasurementStats> byKey, others;
    auto values = std::async(std::launch::async, [&] { return aboutTheValues(source, w, others); });
    error = aboutTheLimits(source, w, byKey);
    if (const QString why = values.get(); error.isEmpty())
        error = why;
    byKey.insert(others);
    // Ordered here: the file and the server collate text differently.
    return error.isEmpty() ? byKey.values() : QList<MeasurementStats>();
}

QList<TestTimes> testTimes(const RecordsSource &source, const RunConditions &w, QString &error)
{
    const QString seconds =
        source.central.isEmpty()
            ? QStringLiteral("(julianday(r.ended_at) - julianday(r.started_at)) * 86400.0")
            : QStringLiteral("CAST(EXTRACT(EPOCH FROM CAST(r.ended_at AS TIMESTAMPTZ) - "
                             "CAST(r.started_at AS TIMESTAMPTZ)) AS DOUBLE PRECISION)");
    const QString with =
        QStringLiteral("WITH u AS (SELECT r.script AS script, r.serial AS serial, sum(") + seconds +
        QStringLiteral(") AS t FROM runs r WHERE r.ended_at >= r.started_at") + w.sql +
        QStringLiteral(" GROUP BY r.script, r.serial), "
                       "b AS (SELECT script, count(*) AS n, avg(t) AS mean, min(t) AS blo, "
                       "max(t) AS bhi FROM u GROUP BY script) ");
    Rows stats, bins;
    error = selectRecords(
        source,
        {{with + QStringLiteral("SELECT script, n, mean, blo, bhi FROM b"), w.params, &stats},
         {with + QStringLiteral("SELECT u.script, ") +
              binOf(QStringLiteral("u.t"), QStringLiteral("b")) +
              QStringLiteral(", count(*) FROM u JOIN b ON b.script = u.script "
                             "GROUP BY u.script, ") +
              binOf(QStringLiteral("u.t"), QStringLiteral("b")),
          w.params, &bins}});
    QMap<QString, TestTimes> byScript;
    if (!error.isEmpty())
        return {};
    for (const QStringList &r : stats) {
        TestTimes t{r[0],
                    r[1].toInt(),
                    r[2].toDouble(),
                    r[3].toDouble(),
                    r[4].toDouble(),
                    histogram(r[3].toDouble(), r[4].toDouble())};
        byScript.insert(t.script, t);
    }
    for (const QStringList &r : bins)
        if (const auto at = byScript.find(r[0]); at != byScript.end())
            addBin(at->histogram, r[1], r[2]);
    return byScript.values();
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
              QLatin1StringView(PassingRun) +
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
    w.sql += QStringLiteral(" AND r.status <> 'refused'");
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
