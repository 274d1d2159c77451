/*
 * Derives a unit's serial, where the serial came from, its step tallies and its outcome. add must
 * see every step, kept or not, because outcome reads only the counts.
 */
#include "UnitRun.h"

QString UnitRun::serial() const
{
    if (!label.isEmpty())
        return label;
    return deviceId.isEmpty() ? QStringLiteral("unknown on ") + port : deviceId;
}

QString UnitRun::serialFrom() const
{
    return QString::fromLatin1(
        SerialFromNames[std::size_t(label.isEmpty() ? SerialFrom::Device : SerialFrom::Label)]);
}

void UnitRun::add(const StepRecord &step, bool keep)
{
    ++stepCount;
    failed += step.outcome == StepOutcome::Fail ? 1 : 0;
    errors += step.outcome == StepOutcome::Error ? 1 : 0;
    if (keep)
        steps.append(step);
}

// Aborted or Refused with no failed step gives Error; Interrupted with no failure or error gives
// Pass, which runResult then turns into Incomplete.
StepOutcome UnitRun::outcome() const
{
    // A refused unit ran no step: nothing passed.
    if (errors > 0 ||
        ((status == RunStatus::Aborted || status == RunStatus::Refused) && failed == 0))
        return StepOutcome::Error;
    return failed > 0 ? StepOutcome::Fail : StepOutcome::Pass;
}

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}
