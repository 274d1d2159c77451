/*
 * Reads the current shift's figures from the runs table for the board. readHistory sends four
 * statements through the same CentralDatabase. The first two share the Keyed expression, which
 * turns each unit's runs into sortable keys. Together they give per-station unit and pass counts
 * and per-hour first-pass counts. The last two give each fixture's latest run and the steps
 * failing most over the last hour. Results go into a local LineHistory that replaces the caller's
 * only once every statement has succeeded. shiftStart picks the window's start from the local
 * shift boundaries.
 */
#include "History.h"

#include "model/UnitRun.h"
#include "records/Central.h"
#include "records/SqlWords.h"

namespace {

// The width of a start, 2026-12-17T08:05:34.123Z: a run's key is its start,
// then 1 when it passed, then its id, so the least key of a unit is its first
// run and says whether it passed (as the yield reads it).
constexpr int StartWidth = 24;

// The runs of the shift that count, each keyed; interrupted runs and refusals
// count apart. %1: the simulated runs' condition.
const QString Keyed =
    QStringLiteral("WITH f AS (SELECT station, script, serial, port, status, result, ended_at, "
                   "CASE WHEN status IN (") +
    sqlWord(RunStatus::Complete) + QStringLiteral(", ") + sqlWord(RunStatus::Aborted) +
    QStringLiteral(") THEN started_at || CASE WHEN ") + passingRun(QString()) +
    QStringLiteral(" THEN '1' ELSE '0' END || run_id END AS k "
                   "FROM runs WHERE started_at >= ? AND started_at <= ?%1), "
                   "u AS (SELECT station, min(k) AS first_k, max(k) AS last_k, max(ended_at) AS "
                   "last_end, sum(CASE WHEN status = ") +
    sqlWord(RunStatus::Interrupted) +
    QStringLiteral(" THEN 1 ELSE 0 END) AS interrupted, sum(CASE WHEN status = ") +
    sqlWord(RunStatus::Refused) +
    QStringLiteral(" THEN 1 ELSE 0 END) AS refused FROM f GROUP BY station, script, serial) ");

// Empty text, as a NULL column gives, or text that does not parse gives an invalid QDateTime.
QDateTime fromIso(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

// Text that is not an integer, NULL included, counts as 0.
int number(const SqlValue &v)
{
    return sqlText(v).toInt();
}

} // namespace

QString readHistory(CentralDatabase &db, const HistoryWindow &window, LineHistory &history)
{
    // Empty when simulated runs count, so Keyed's %1 and the queries below add no line condition.
    const QString line = window.includeSimulated
                             ? QString()
                             : QStringLiteral(" AND line = ") + sqlWord(RunLine::Device);
    // The pass flag is the character right after the 24-character start, position 25 for SQL's
    // substr.
    const QString pass = QString::number(StartWidth + 1);
    // The window runs from the shift's start to an hour past now.
    const QList<SqlValue> shift = {isoTime(window.shiftStart), isoTime(window.now.addSecs(3600))};
    QList<SqlRow> rows;

    // count(first_k) skips NULL keys, so a unit with only interrupted or refused runs adds to
    // those sums but not to units. finalPass reads the flag of the unit's latest counted run,
    // firstPass that of its earliest.
    QString why = db.exec(
        Keyed.arg(line) +
            QStringLiteral("SELECT station, count(first_k), "
                           "sum(CASE WHEN substr(first_k, %1, 1) = '1' THEN 1 ELSE 0 END), "
                           "sum(CASE WHEN substr(last_k, %1, 1) = '1' THEN 1 ELSE 0 END), "
                           "sum(interrupted), sum(refused), max(last_end) FROM u GROUP BY station")
                .arg(pass),
        shift, &rows);
    if (!why.isEmpty())
        return why;
    LineHistory read;
    for (const SqlRow &r : std::as_const(rows)) {
        // operator[] makes the station's figures on first sight.
        ShiftFigures &f = read.stations[sqlText(r[0])];
        f.units = number(r[1]);
        f.firstPass = number(r[2]);
        f.finalPass = number(r[3]);
        f.interrupted = number(r[4]);
        f.refused = number(r[5]);
        f.lastRun = fromIso(sqlText(r[6]));
    }

    // A unit's first-pass belongs to the hour of its first run, as to its day in the yield.
    rows.clear();
    // substr(first_k, 1, 13) is the start's date and hour, such as "YYYY-MM-DDTHH". The suffix
    // added below makes it parse as the hour's first instant in UTC. Units without a counted run
    // are left out.
    why = db.exec(Keyed.arg(line) +
                      QStringLiteral("SELECT substr(first_k, 1, 13), count(*), "
                                     "sum(CASE WHEN substr(first_k, %1, 1) = '1' THEN 1 ELSE 0 "
                                     "END) FROM u WHERE first_k IS NOT NULL GROUP BY 1 ORDER BY 1")
                          .arg(pass),
                  shift, &rows);
    if (!why.isEmpty())
        return why;
    for (const SqlRow &r : std::as_const(rows))
        read.hours.append(
            {fromIso(sqlText(r[0]) + QStringLiteral(":00:00.000Z")), number(r[1]), number(r[2])});

    rows.clear();
    // PostgreSQL's DISTINCT ON keeps the first row of each station and port in ORDER BY's order:
    // its latest started run in the shift, whatever its status.
    why = db.exec(QStringLiteral("SELECT DISTINCT ON (station, port) station, port, serial, "
                                 "result, status, started_at, ended_at, run_id FROM runs "
                                 "WHERE started_at >= ? AND started_at <= ?%1 "
                                 "ORDER BY station, port, started_at DESC")
                      .arg(line),
                  shift, &rows);
    if (!why.isEmpty())
        return why;
    for (const SqlRow &r : std::as_const(rows)) {
        // Nested maps: station, then port; each fixture's entry is made on first sight.
        FixtureTile &f = read.lastRuns[sqlText(r[0])][sqlText(r[1])];
        f.serial = sqlText(r[2]);
        f.result = sqlText(r[3]);
        f.status = sqlText(r[4]);
        f.startedAt = fromIso(sqlText(r[5]));
        f.endedAt = fromIso(sqlText(r[6]));
        f.run = sqlText(r[7]);
    }

    rows.clear();
    // This window is the last hour up to an hour past now, whatever the shift's start.
    const QList<SqlValue> hour = {isoTime(window.now.addSecs(-3600)),
                                  isoTime(window.now.addSecs(3600))};
    // Counts every step whose outcome is not Pass among the window's runs. It keeps the eight most
    // frequent, ties broken by step name, with the distinct stations joined by ", " and split back
    // into a list below.
    why = db.exec(QStringLiteral("SELECT s.step, count(*), string_agg(DISTINCT r.station, ', ') "
                                 "FROM runs r JOIN steps s ON s.run_id = r.run_id "
                                 "WHERE r.started_at >= ? AND r.started_at <= ?%1 "
                                 "AND s.outcome <> %2 "
                                 "GROUP BY s.step ORDER BY 2 DESC, 1 LIMIT 8")
                      .arg(window.includeSimulated
                               ? QString()
                               : QStringLiteral(" AND r.line = ") + sqlWord(RunLine::Device),
                           sqlWord(StepOutcome::Pass)),
                  hour, &rows);
    if (!why.isEmpty())
        return why;
    for (const SqlRow &r : std::as_const(rows))
        read.failing.append(
            {sqlText(r[0]), number(r[1]), sqlText(r[2]).split(QStringLiteral(", "))});
    // Reached only when all four statements succeeded; on any error the caller's history is left
    // as it was.
    history = std::move(read);
    return {};
}

// Tries each boundary today and yesterday in local time and keeps the latest not after now. With
// 06:00,14:00,22:00 and a local 03:00, every candidate for today is later, so yesterday's 22:00
// wins. With no boundaries the result is eight hours before now. The result is in UTC.
QDateTime shiftStart(const QList<QTime> &boundaries, const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    QDateTime best;
    for (int daysBack : {0, 1})
        for (const QTime &b : boundaries) {
            const QDateTime start(local.date().addDays(-daysBack), b);
            if (start <= local && (!best.isValid() || start > best))
                best = start;
        }
    return best.isValid() ? best.toUTC() : now.addSecs(-8 * 3600);
}
