/*
 * Converts each step outcome, run status, run result and line to its fixed word and back, and
 * combines an outcome with a status into a run's result. Unknown words mostly fall back to a
 * default: error, interrupted or device, while a result gives none.
 */
#include "Outcome.h"

namespace {

// Finds the word's index by a linear search and casts it to Value, which relies on each enum
// running from 0 in the same order as its array.
template <typename Value, std::size_t N>
std::optional<Value> named(const std::array<const char *, N> &names, QStringView name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == QLatin1StringView(names[i]))
            return Value(i);
    return std::nullopt;
}

} // namespace

QString outcomeName(StepOutcome outcome)
{
    return QString::fromLatin1(outcomeWord(outcome));
}

StepOutcome outcomeFromName(QStringView name)
{
    return named<StepOutcome>(StepOutcomeNames, name).value_or(StepOutcome::Error);
}

QString statusName(RunStatus status)
{
    return QString::fromLatin1(statusWord(status));
}

RunStatus statusFromName(QStringView name)
{
    return named<RunStatus>(RunStatusNames, name).value_or(RunStatus::Interrupted);
}

QString resultName(RunResult result)
{
    return QString::fromLatin1(RunResultNames[std::size_t(result)]);
}

std::optional<RunResult> resultFromName(QStringView name)
{
    return named<RunResult>(RunResultNames, name);
}

RunResult runResult(StepOutcome outcome, RunStatus status)
{
    // Refused wins over everything; Pass with Interrupted or Aborted gives Incomplete; Fail and
    // Error keep their own result.
    if (status == RunStatus::Refused)
        return RunResult::Refused;
    if (outcome == StepOutcome::Pass)
        return status == RunStatus::Complete ? RunResult::Pass : RunResult::Incomplete;
    return outcome == StepOutcome::Fail ? RunResult::Fail : RunResult::Error;
}

QString lineName(RunLine line)
{
    return QString::fromLatin1(lineWord(line));
}

RunLine lineFromName(QStringView name)
{
    return named<RunLine>(RunLineNames, name).value_or(RunLine::Device);
}
