/*
 * Turns run records into the lines the window's lists show. Stored times are UTC and are shown in
 * local time. Runs read back from the records carry their result and status as names, which
 * storedWord turns back into the station's word. historyText comes in two forms: one for a
 * HistoryRun from the records, which adds the line it ran on and its failing steps, and one for a
 * UnitRun this window made itself.
 */
#include "HistoryText.h"

#include "FixturePanel.h"
#include "model/ShownText.h"
#include "model/UnitRun.h"

#include <QDateTime>

namespace {

// The day and month are shown without the year, then the time to the second.
QString localTime(const QDateTime &utc)
{
    return utc.toLocalTime().toString(QStringLiteral("dd/MM HH:mm:ss"));
}

// Today's runs by their time alone.
QString shortTime(const QDateTime &utc)
{
    const QDateTime local = utc.toLocalTime();
    // For a run at 09:15:02, today's shows as "09:15:02" and an earlier day's as "dd/MM 09:15:02".
    // Both are compared in local time.
    return local.date() == QDate::currentDate() ? local.toString(QStringLiteral("HH:mm:ss"))
                                                : localTime(utc);
}

} // namespace

QString recentText(const QString &serial, const QString &word, const QDateTime &when)
{
    return QStringLiteral("%1  %2\n%3").arg(shortTime(when), shownText(serial), word);
}

QString storedWord(const QString &result, const QString &status)
{
    // A result name that does not parse is taken as Error.
    return resultWord(resultFromName(result).value_or(RunResult::Error), statusFromName(status));
}

QString historyText(const HistoryRun &r)
{
    QString text =
        QStringLiteral("%1  %2  %3 %4")
            .arg(localTime(QDateTime::fromString(r.startedAt, Qt::ISODateWithMs)),
                 storedWord(r.result, r.status), shownText(r.station), shownText(r.port));
    // A simulator's answers are no unit's.
    if (const RunLine line = lineFromName(r.line); line == RunLine::Simulator)
        text += QStringLiteral("  (simulador)");
    else if (line == RunLine::Replay)
        text += QStringLiteral("  (reprodução)");
    // Each listed step gives one indented line. It is marked as passed on attempt N when retested,
    // "erro" for an Error outcome, and "falhou" otherwise.
    for (const FailedStep &s : r.failing) {
        // A step that passed on a later attempt is listed as a retest, not a failure.
        const QString came = s.retested() ? QStringLiteral("passou na tentativa %1").arg(s.attempts)
                             : outcomeFromName(s.outcome) == StepOutcome::Error
                                 ? QStringLiteral("erro")
                                 : QStringLiteral("falhou");
        text += QStringLiteral("\n  linha %1: %2 — %3 '%4'")
                    .arg(QString::number(s.line), shownText(s.step), came, shownText(s.answer));
        // The unit follows the answer only when the step read a value and has a unit.
        if (s.value && !s.unit.isEmpty())
            text += u' ' + s.unit;
    }
    // A reason is added only for an aborted run.
    if (statusFromName(r.status) == RunStatus::Aborted && !r.reason.isEmpty())
        text += QStringLiteral("\n  %1").arg(shownNote(r.reason));
    return text;
}

QString historyText(const UnitRun &run)
{
    QString text =
        QStringLiteral("%1  %2  %3").arg(localTime(run.startedAt), resultWord(run), run.port);
    // Every step that is not ok is listed in full through failedStepText. There is no simulator or
    // replay tag here.
    for (const StepRecord &s : run.steps)
        if (!s.ok())
            text += u'\n' + failedStepText(s);
    return text;
}
