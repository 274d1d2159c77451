/*
 * Reads the run records for unit history, failure tallies, latest runs, an interlock's latest run,
 * counts of simulated runs left out and a station's recent runs. All but recentRuns go through
 * selectRecords, which reads the central server when one is named and else the local file.
 * Statements are built from fixed text, sqlWord's outcome and status words and the WHERE parts
 * runConditions makes from a RunFilter, with user values bound as ? parameters in order. Rows come
 * back as lists of text read by column position, so each SELECT's column order must match the
 * indexes that read it; failingSteps sorts in C++ so both stores give one order.
 */
#include "Queries.h"
#include "RecordsSelect.h"

#include "Central.h"
#include "Results.h"
#include "model/UnitRun.h"

#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <future>
#include <tuple>

namespace {

using Rows = QList<QStringList>;

// Script, line (as a number) and step: what a failing step is known by.
using StepKey = std::tuple<QString, int, QString>;

// The words the statements compare with.
const QString Passed = sqlWord(StepOutcome::Pass), Failed = sqlWord(StepOutcome::Fail),
              Erred = sqlWord(StepOutcome::Error), Refused = sqlWord(RunStatus::Refused);

// A step that passed on a later attempt than its first.
const QString Retest = QStringLiteral("EXISTS (SELECT 1 FROM attempts a WHERE a.run_id = s.run_id "
                                      "AND a.seq = s.seq AND a.attempt > 1)");
// The steps that did not pass or passed on a later attempt, over every run:
// each of the two found by itself, so that no passing step is looked up
// among the retested ones (the file did so for every step it holds).
const QString NotPassedOrRetested =
    QStringLiteral("(SELECT run_id, seq, line, step, outcome FROM steps WHERE outcome <> ") +
    Passed +
    QStringLiteral(
        " UNION SELECT s.run_id, s.seq, s.line, s.step, s.outcome FROM attempts a JOIN steps s "
        "ON s.run_id = a.run_id AND s.seq = a.seq WHERE a.attempt > 1)");

// True for 1 to 64 hex digits of either case, 64 being a SHA-256's length in hex: "A1b2"
// qualifies, a name with a dot does not.
bool isHex(const QString &text)
{
    return !text.isEmpty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](QChar c) {
               const QChar l = c.toLower();
               return (l >= u'0' && l <= u'9') || (l >= u'a' && l <= u'f');
           });
}

// Lists of runs show every line, each run naming its own.
RunFilter everyLine(RunFilter filter)
{
    filter.includeSimulated = true;
    return filter;
}

// runRow reads these by position 0 to 12, and runsWithCounts appends its counts from 13, so a
// column added here shifts both; the max is NULL for a run without steps.
const QString RunColumns =
    QStringLiteral("r.run_id, r.serial, r.started_at, r.result, r.status, r.station, r.port, "
                   "r.firmware, r.operator, r.script, r.reason, "
                   "(SELECT max(s.repetition) FROM steps s WHERE s.run_id = r.run_id), r.line");

RunRow runRow(const QStringList &r)
{
    RunRow run;
    run.runId = r[0];
    run.serial = r[1];
    run.startedAt = r[2];
    run.result = runResult(r[3], r[4]);
    run.status = r[4];
    run.station = r[5];
    run.port = r[6];
    run.firmware = r[7];
    run.operatorName = r[8];
    run.script = r[9];
    run.reason = r[10];
    // A NULL or zero maximum reads as 0 and is shown as one repetition.
    run.repetitions = std::max(1, r[11].toInt());
    run.line = r[12];
    return run;
}

} // namespace

QString runResult(const QString &result, const QString &status)
{
    // The words are turned into the model's enums, given to the model's runResult, and its answer
    // named again.
    return resultName(::runResult(outcomeFromName(result), statusFromName(status)));
}

QStringList runResults()
{
    QStringList names;
    for (const char *name : RunResultNames)
        names.append(QString::fromLatin1(name));
    return names;
}

RunRows unitHistory(const RecordsSource &source, const QString &serial, const RunFilter &filter)
{
    const RunConditions w = runConditions(everyLine(filter));
    Rows runs, steps;
    RunRows history;
    // Both statements take the same conditions and parameter order, the serial first since its ?
    // precedes w.sql; steps are joined to runs so the r. conditions apply to them too.
    history.error = selectRecords(
        source,
        {{QStringLiteral("SELECT ") + RunColumns +
              QStringLiteral(" FROM runs r WHERE r.serial = ?") + w.sql +
              QStringLiteral(" ORDER BY r.started_at DESC, r.run_id"),
          QStringList{serial} + w.params, &runs},
         {QStringLiteral("SELECT s.run_id, s.line, s.repetition, s.step, s.outcome, s.answer, "
                         "s.note, m.value, m.low, m.high, "
                         "(SELECT count(*) FROM attempts a WHERE a.run_id = s.run_id AND a.seq = "
                         "s.seq), m.unit "
                         "FROM steps s JOIN runs r ON r.run_id = s.run_id "
                         "LEFT JOIN measurements m ON m.run_id = s.run_id AND m.seq = s.seq "
                         "WHERE r.serial = ?") +
              w.sql + QStringLiteral(" AND (s.outcome <> ") + Passed + QStringLiteral(" OR ") +
              Retest + QStringLiteral(") ORDER BY s.run_id, s.seq"),
          QStringList{serial} + w.params, &steps}});
    if (!history.error.isEmpty())
        return history;
    QMap<QString, QList<FailedStep>> failing;
    for (const QStringList &s : steps) {
        // By position: s[0] is the run id they are grouped by; attempts, counted from the attempts
        // table, reads 0 when none were recorded and is shown as 1.
        FailedStep step{s[1].toInt(), s[2].toInt(), s[3], s[4], s[5],
                        s[6],         std::nullopt, s[8], s[9], std::max(1, s[10].toInt()),
                        s[11]};
        // Only a non-null value column gives the step a value; otherwise it stays empty rather
        // than 0.
        if (!s[7].isNull())
            step.value = s[7].toDouble();
        failing[s[0]].append(step);
    }
    for (const QStringList &r : runs) {
        history.runs.append(runRow(r));
        // value() gives an empty list to a run with no failing or retested step.
        history.runs.back().failing = failing.value(r[0]);
    }
    return history;
}

StepFailures failingSteps(const RecordsSource &source, const RunFilter &filter)
{
    const RunConditions w = runConditions(filter);
    // Sums 1 per step with the outcome; over NotPassedOrRetested, counting Passed counts just the
    // retested steps, since passing steps enter only through its attempts branch.
    const auto countOf = [](const QString &outcome) {
        return QStringLiteral("sum(CASE WHEN s.outcome = ") + outcome +
               QStringLiteral(" THEN 1 ELSE 0 END)");
    };
    Rows counts, answers;
    StepFailures result;
    // Each reads every step: over connections of their own, at once.
    auto answering = std::async(std::launch::async, [&] {
        return selectRecords(
            source, {{QStringLiteral("SELECT r.script, s.line, s.step, s.answer, s.note, count(*), "
                                     "coalesce(m.unit, '') FROM steps s JOIN runs r ON r.run_id = "
                                     "s.run_id LEFT JOIN measurements m ON m.run_id = s.run_id AND "
                                     "m.seq = s.seq WHERE s.outcome <> ") +
                          Passed + QStringLiteral(" AND r.status <> ") + Refused + w.sql +
                          QStringLiteral(" GROUP BY r.script, s.line, s.step, s.answer, s.note, "
                                         "coalesce(m.unit, '')"),
                      w.params, &answers}});
    });
    result.error = selectRecords(
        source,
        {{QStringLiteral("SELECT r.script, s.line, s.step, ") + countOf(Failed) +
              QStringLiteral(", ") + countOf(Erred) + QStringLiteral(", ") + countOf(Passed) +
              QStringLiteral(", count(DISTINCT r.run_id), count(DISTINCT r.serial) FROM ") +
              NotPassedOrRetested +
              QStringLiteral(" s JOIN runs r ON r.run_id = s.run_id WHERE r.status <> ") + Refused +
              w.sql + QStringLiteral(" GROUP BY r.script, s.line, s.step"),
          w.params, &counts}});
    // get() waits for the other thread whatever happened here, so answers and w, captured by
    // reference, outlive it; the counts' error is reported first, the answers' only when the
    // counts read cleanly.
    if (const QString why = answering.get(); result.error.isEmpty())
        result.error = why;
    if (!result.error.isEmpty())
        return result;
    // Orders are made here, not by the store: the file and the server collate
    // text differently.
    QMap<StepKey, QList<AnswerSeen>> seen;
    // Keyed with the line as a number, as the counts' rows are below, so the two keys match.
    for (const QStringList &a : answers)
        seen[{a[0], a[1].toInt(), a[2]}].append({a[3], a[4], a[5].toInt(), a[6]});
    for (const QStringList &c : counts) {
        FailingStep step{c[0],         c[1].toInt(), c[2], c[3].toInt(), c[4].toInt(), c[5].toInt(),
                         c[6].toInt(), c[7].toInt(), {}};
        // A step only ever retested has no failed answers, so value() gives it an empty list.
        step.answers = seen.value({step.script, step.line, step.step});
        std::stable_sort(
            step.answers.begin(), step.answers.end(), [](const AnswerSeen &a, const AnswerSeen &b) {
                // Count descending, then answer and note ascending: 7 before 5, and of two answers
                // seen 5 times each, "a" before "b".
                return std::tie(b.count, a.answer, a.note) < std::tie(a.count, b.answer, b.note);
            });
        result.steps.append(step);
    }
    std::stable_sort(result.steps.begin(), result.steps.end(),
                     [](const FailingStep &a, const FailingStep &b) {
                         const int aNot = a.failed + a.errors, bNot = b.failed + b.errors;
                         // Failed plus errors descending, then retested descending, then script,
                         // line and step ascending: a step with 2 fails and 1 error ties one with
                         // 3 fails, and goes first only with more retests or, tied there too, an
                         // earlier script.
                         return std::tie(bNot, b.retested, a.script, a.line, a.step) <
                                std::tie(aNot, a.retested, b.script, b.line, b.step);
                     });
    return result;
}

namespace {

// The latest runs of those the conditions take, at most limit, with their
// steps' counts; the selections also read over the same connection.
RunRows runsWithCounts(const RecordsSource &source, const RunConditions &w, int limit,
                       const QList<Selection> &also = {})
{
    // Each count is a subquery over the run's steps, its extra condition put before the closing
    // parenthesis; an empty which counts every step.
    const auto count = [](const QString &which) {
        return QStringLiteral(", (SELECT count(*) FROM steps s WHERE s.run_id = r.run_id") + which +
               u')';
    };
    Rows runs;
    RunRows latest;
    // The inner SELECT picks at most max(1, limit) run ids; IN keeps no order, so the outer ORDER
    // BY is repeated. WHERE 1 = 1 lets w.sql, whose parts each begin with AND, follow.
    QList<Selection> selections{
        {QStringLiteral("SELECT ") + RunColumns + count({}) +
             count(QStringLiteral(" AND s.outcome = ") + Failed) +
             count(QStringLiteral(" AND s.outcome = ") + Erred) +
             count(QStringLiteral(" AND s.outcome = ") + Passed + QStringLiteral(" AND ") +
                   Retest) +
             // The runs chosen first, so that only theirs are counted.
             QStringLiteral(" FROM runs r WHERE r.run_id IN (SELECT r.run_id "
                            "FROM runs r WHERE 1 = 1") +
             w.sql +
             QStringLiteral(" ORDER BY r.started_at DESC, r.run_id LIMIT %1) "
                            "ORDER BY r.started_at DESC, r.run_id")
                 .arg(std::max(1, limit)),
         w.params, &runs}};
    selections += also;
    latest.error = selectRecords(source, selections);
    for (const QStringList &r : runs) {
        RunRow run = runRow(r);
        // Columns 13 to 16 are the counts appended after RunColumns: all steps, failed, errors,
        // retested.
        run.steps = r[13].toInt();
        run.failed = r[14].toInt();
        run.errors = r[15].toInt();
        run.retested = r[16].toInt();
        latest.runs.append(run);
    }
    return latest;
}

} // namespace

RunRows latestRuns(const RecordsSource &source, const RunFilter &filter, int limit)
{
    return runsWithCounts(source, runConditions(everyLine(filter)), limit);
}

RunRows latestUnitRuns(const RecordsSource &source, const QString &serial, const QDateTime &until,
                       int limit, int stepsEach)
{
    RunFilter filter;
    filter.until = until;
    RunConditions w = runConditions(everyLine(filter));
    // Prepended to both, so the serial's ? and its value stay first and in step with each other.
    w.sql.prepend(QStringLiteral(" AND r.serial = ?"));
    w.params.prepend(serial);
    limit = std::max(1, limit);
    // The first steps of each that did not pass, numbered in the store: a
    // run of thousands of failed steps is read as a few.
    Rows steps;
    // row_number numbers each run's failing steps by seq and n <= stepsEach keeps the first: with
    // stepsEach 3 a run of 1000 failed steps gives 3 rows; a negative stepsEach becomes 0 and
    // gives none.
    const Selection failing{
        QStringLiteral("SELECT run_id, line, repetition, step, outcome, answer, note, value, low, "
                       "high, unit FROM (SELECT s.run_id, s.line, s.repetition, s.step, s.outcome, "
                       "s.answer, s.note, m.value, m.low, m.high, m.unit, s.seq, "
                       "row_number() OVER (PARTITION BY s.run_id ORDER BY s.seq) AS n "
                       "FROM steps s LEFT JOIN measurements m ON m.run_id = s.run_id AND "
                       "m.seq = s.seq WHERE s.outcome <> ") +
            Passed + QStringLiteral(" AND s.run_id IN (SELECT r.run_id FROM runs r WHERE 1 = 1") +
            w.sql +
            QStringLiteral(" ORDER BY r.started_at DESC, r.run_id LIMIT %1)) f WHERE n <= %2 "
                           "ORDER BY run_id, seq")
                .arg(limit)
                .arg(std::max(0, stepsEach)),
        w.params, &steps};
    RunRows latest = runsWithCounts(source, w, limit, {failing});
    if (!latest.error.isEmpty())
        return latest;
    QMap<QString, QList<FailedStep>> first;
    for (const QStringList &s : steps) {
        // attempts is not read here and stays 1.
        FailedStep step{s[1].toInt(), s[2].toInt(), s[3], s[4], s[5], s[6],
                        std::nullopt, s[8],         s[9], 1,    s[10]};
        if (!s[7].isNull())
            step.value = s[7].toDouble();
        first[s[0]].append(step);
    }
    for (RunRow &run : latest.runs)
        run.failing = first.value(run.runId);
    return latest;
}

LatestRunRead latestRunOf(const RecordsSource &source, const QString &serial, const QString &script,
                          const QString &station, bool includeSimulated)
{
    RunFilter filter;
    filter.script = script;
    filter.station = station;
    filter.includeSimulated = includeSimulated;
    const RunConditions w = runConditions(filter);
    Rows runs;
    LatestRunRead latest;
    // Refused runs never count; complete runs sort before others, then newest first, the higher
    // run id on a tie, and LIMIT 1 keeps the first.
    latest.error = selectRecords(
        source, {{QStringLiteral("SELECT r.run_id, r.started_at, r.status, r.result, r.station "
                                 "FROM runs r WHERE r.serial = ? AND r.status <> ") +
                      Refused + w.sql + QStringLiteral(" ORDER BY CASE WHEN r.status = ") +
                      sqlWord(RunStatus::Complete) +
                      QStringLiteral(" THEN 0 ELSE 1 END, r.started_at DESC, r.run_id DESC "
                                     "LIMIT 1"),
                  QStringList{serial} + w.params, &runs}});
    if (latest.error.isEmpty() && !runs.isEmpty())
        latest.run = LatestRun{runs[0][0], runs[0][1], runs[0][2], runs[0][3], runs[0][4]};
    return latest;
}

LeftOutRuns leftOutRuns(const RecordsSource &source, const RunFilter &filter)
{
    LeftOutRuns left;
    // A filter that takes simulated runs leaves none out: zero, with no query.
    if (filter.includeSimulated)
        return left;
    // everyLine keeps runConditions from adding the device condition, which together with r.line
    // <> device would match no run.
    const RunConditions w = runConditions(everyLine(filter));
    Rows count;
    left.error = selectRecords(source, {{QStringLiteral("SELECT count(*) FROM runs r WHERE "
                                                        "r.line <> ") +
                                             sqlWord(RunLine::Device) + w.sql,
                                         w.params, &count}});
    // An empty result, as after an error, reads as 0.
    left.simulated = count.value(0).value(0).toInt();
    return left;
}

RecentRuns recentRuns(ResultsDatabase &db, const QString &station, int limit)
{
    // Both keys descending, so that the index (station, ended_at), its rows
    // keyed by run id, gives them in order and the read stops at the limit.
    Rows rows;
    RecentRuns recent;
    recent.error = db.select(QStringLiteral("SELECT serial, result, status, ended_at FROM runs "
                                            "WHERE station = ? ORDER BY ended_at DESC, run_id "
                                            "DESC LIMIT ?"),
                             {station, QString::number(std::max(1, limit))}, rows);
    for (const QStringList &r : std::as_const(rows))
        recent.runs.append({r[0], r[1], r[2], r[3]});
    return recent;
}

RunConditions runConditions(const RunFilter &filter)
{
    // Each part begins " AND " and names the runs r, so callers put it after a WHERE condition on
    // runs r; parameters are appended in the order of their ?s.
    RunConditions w;
    if (!filter.station.isEmpty()) {
        w.sql += QStringLiteral(" AND r.station = ?");
        w.params.append(filter.station);
    }
    if (!filter.script.isEmpty()) {
        w.params.append(filter.script);
        // A hex text may be a name or a hash prefix, so both are tried: "AB12" binds "AB12" for
        // the name and "ab12" for substr(r.script_sha256, 1, 4).
        if (isHex(filter.script)) {
            // A length of our own making, never the user's text, goes in the statement.
            w.sql += QStringLiteral(" AND (r.script = ? OR substr(r.script_sha256, 1, %1) = ?)")
                         .arg(filter.script.size());
            w.params.append(filter.script.toLower());
        } else {
            w.sql += QStringLiteral(" AND r.script = ?");
        }
    }
    // Times are kept as UTC text of one width, so text order is time order.
    if (filter.since.isValid()) {
        w.sql += QStringLiteral(" AND r.started_at >= ?");
        w.params.append(isoTime(filter.since));
    }
    if (filter.until.isValid()) {
        w.sql += QStringLiteral(" AND r.started_at < ?");
        w.params.append(isoTime(filter.until));
    }
    if (!filter.includeSimulated)
        w.sql += QStringLiteral(" AND r.line = ") + sqlWord(RunLine::Device);
    // The one rule of runResult, as a condition.
    switch (resultFromName(filter.result).value_or(RunResult::Error)) {
    case RunResult::Pass:
        w.sql += QStringLiteral(" AND ") + passingRun();
        break;
    case RunResult::Incomplete:
        // The recorded result passed, but the status is neither complete nor refused.
        w.sql += QStringLiteral(" AND r.result = ") + Passed + QStringLiteral(" AND r.status <> ") +
                 sqlWord(RunStatus::Complete) + QStringLiteral(" AND r.status <> ") + Refused;
        break;
    case RunResult::Refused:
        w.sql += QStringLiteral(" AND r.status = ") + Refused;
        break;
    // An empty or unknown name reaches here through value_or(Error); an empty one adds nothing,
    // and any other text is compared as given with r.result, refused runs left out.
    case RunResult::Fail:
    case RunResult::Error:
        if (filter.result.isEmpty())
            break;
        w.sql +=
            QStringLiteral(" AND r.status <> ") + Refused + QStringLiteral(" AND r.result = ?");
        w.params.append(filter.result);
        break;
    }
    return w;
}

QString selectRecords(const RecordsSource &source, const QList<Selection> &selections)
{
    // A named server wins over the file; answerSeconds of 0 or less takes AnswerTimeoutSeconds.
    if (!source.central.isEmpty())
        return selectCentral(source.central, selections, source.stop,
                             source.answerSeconds > 0 ? source.answerSeconds
                                                      : AnswerTimeoutSeconds);
    // Asking makes no file.
    if (!QFileInfo::exists(source.file))
        return QStringLiteral("no records yet");
    ResultsDatabase local;
    local.setStop(source.stop);
    if (QString why = local.openForReading(source.file); !why.isEmpty())
        return why;
    // Selections run in order over one open file; the first error returns at once, leaving later
    // rows unread.
    for (const Selection &s : selections)
        if (QString why = local.select(s.sql, s.params, *s.rows); !why.isEmpty())
            return why;
    return {};
}
