#include "Queries.h"

#include "Central.h"
#include "Results.h"
#include "UnitRun.h"

#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <tuple>

namespace {

using Rows = QList<QStringList>;

// Every selection over one connection, to the server or the file.
QString select(const RecordsSource &source, const QList<Selection> &selections)
{
    if (!source.central.isEmpty())
        return selectCentral(source.central, selections);
    // Asking makes no file.
    if (!QFileInfo::exists(source.file))
        return QStringLiteral("no records yet");
    ResultsDatabase local;
    if (QString why = local.openForReading(source.file); !why.isEmpty())
        return why;
    for (const Selection &s : selections)
        if (QString why = local.select(s.sql, s.params, *s.rows); !why.isEmpty())
            return why;
    return {};
}

// Script, line (as a number) and step: what a failing step is known by.
using StepKey = std::tuple<QString, int, QString>;

} // namespace

UnitHistory unitHistory(const RecordsSource &source, const QString &serial)
{
    Rows runs, steps;
    UnitHistory history;
    history.error =
        select(source, {{QStringLiteral("SELECT run_id, started_at, result, status, station, port, "
                                        "firmware, operator, script, reason FROM runs "
                                        "WHERE serial = ? ORDER BY started_at DESC, run_id"),
                         {serial},
                         &runs},
                        {QStringLiteral("SELECT s.run_id, s.line, s.step, s.outcome, s.answer "
                                        "FROM steps s JOIN runs r ON r.run_id = s.run_id "
                                        "WHERE r.serial = ? AND s.outcome <> 'pass' "
                                        "ORDER BY s.run_id, s.seq"),
                         {serial},
                         &steps}});
    if (!history.error.isEmpty())
        return history;
    QMap<QString, QList<FailedStep>> failing;
    for (const QStringList &s : steps)
        failing[s[0]].append({s[1].toInt(), s[2], s[3], s[4]});
    for (const QStringList &r : runs)
        history.runs.append(
            {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], failing.value(r[0])});
    return history;
}

StepFailures failingSteps(const RecordsSource &source, const QDateTime &since)
{
    // Times are kept as UTC text of one width, so text order is time order.
    const QString from = since.isValid() ? isoTime(since) : QStringLiteral("");
    const QString where = QStringLiteral("FROM steps s JOIN runs r ON r.run_id = s.run_id "
                                         "WHERE s.outcome <> 'pass' AND r.started_at >= ? ");
    Rows counts, answers;
    StepFailures result;
    result.error =
        select(source, {{QStringLiteral("SELECT r.script, s.line, s.step, count(*), "
                                        "sum(CASE WHEN s.outcome = 'error' THEN 1 ELSE 0 END), "
                                        "count(DISTINCT r.serial) ") +
                             where + QStringLiteral("GROUP BY r.script, s.line, s.step"),
                         {from},
                         &counts},
                        {QStringLiteral("SELECT r.script, s.line, s.step, s.answer, count(*) ") +
                             where + QStringLiteral("GROUP BY r.script, s.line, s.step, s.answer"),
                         {from},
                         &answers}});
    if (!result.error.isEmpty())
        return result;
    // Orders are made here, not by the store: the file and the server collate
    // text differently.
    QMap<StepKey, QList<AnswerSeen>> seen;
    for (const QStringList &a : answers)
        seen[{a[0], a[1].toInt(), a[2]}].append({a[3], a[4].toInt()});
    for (const QStringList &c : counts) {
        FailingStep step{c[0], c[1].toInt(), c[2], c[3].toInt(), c[4].toInt(), c[5].toInt(), {}};
        step.answers = seen.value({step.script, step.line, step.step});
        std::stable_sort(step.answers.begin(), step.answers.end(),
                         [](const AnswerSeen &a, const AnswerSeen &b) {
                             return std::tie(b.count, a.answer) < std::tie(a.count, b.answer);
                         });
        result.steps.append(step);
    }
    std::stable_sort(result.steps.begin(), result.steps.end(),
                     [](const FailingStep &a, const FailingStep &b) {
                         return std::tie(b.failures, a.script, a.line, a.step) <
                                std::tie(a.failures, b.script, b.line, b.step);
                     });
    return result;
}
