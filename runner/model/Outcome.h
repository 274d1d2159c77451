// What a step and a unit's run come to: the words every report and both
// stores spell them with, each named once here (the records hold them, so a
// name never changes).
#pragma once

#include <QString>

#include <array>
#include <optional>

// pass: the device answered as expected. fail: it answered, otherwise.
// error: no answer where one was expected, or a line that went dead.
enum class StepOutcome { Pass, Fail, Error };
inline constexpr std::array<const char *, 3> StepOutcomeNames = {"pass", "fail", "error"};
constexpr const char *outcomeWord(StepOutcome outcome)
{
    return StepOutcomeNames[std::size_t(outcome)];
}
QString outcomeName(StepOutcome outcome);
StepOutcome outcomeFromName(QStringView name);

// How a unit's run ended, apart from its result. Refused: the interlock
// turned the unit away before its first step; it was not tested.
enum class RunStatus { Complete, Aborted, Interrupted, Refused };
inline constexpr std::array<const char *, 4> RunStatusNames = {"complete", "aborted", "interrupted",
                                                               "refused"};
constexpr const char *statusWord(RunStatus status)
{
    return RunStatusNames[std::size_t(status)];
}
QString statusName(RunStatus status);
RunStatus statusFromName(QStringView name);

// What a unit's run came to, as every front end and query speaks of it: its
// steps' outcome, but a run cut short (interrupted, aborted) before any step
// failed is incomplete, never a pass, and a refused run was no test at all.
enum class RunResult { Pass, Fail, Error, Incomplete, Refused };
inline constexpr std::array<const char *, 5> RunResultNames = {
    outcomeWord(StepOutcome::Pass), outcomeWord(StepOutcome::Fail), outcomeWord(StepOutcome::Error),
    "incomplete", statusWord(RunStatus::Refused)};
QString resultName(RunResult result);
std::optional<RunResult> resultFromName(QStringView name);
// The one rule: what a run whose steps came to outcome, ended as status, came to.
RunResult runResult(StepOutcome outcome, RunStatus status);

// What a unit's run was on: a device, or a port the simulator registered,
// answering as its model or replaying a trace. A port the runner cannot tell
// is a device.
enum class RunLine { Device, Simulator, Replay };
inline constexpr std::array<const char *, 3> RunLineNames = {"device", "simulator", "replay"};
constexpr const char *lineWord(RunLine line)
{
    return RunLineNames[std::size_t(line)];
}
QString lineName(RunLine line);
RunLine lineFromName(QStringView name);

// Where a unit's serial came from: its label, else what the device said.
enum class SerialFrom { Label, Device };
inline constexpr std::array<const char *, 2> SerialFromNames = {"label", "device"};

// A name for every value, and none more.
static_assert(StepOutcomeNames.size() == std::size_t(StepOutcome::Error) + 1);
static_assert(RunStatusNames.size() == std::size_t(RunStatus::Refused) + 1);
static_assert(RunResultNames.size() == std::size_t(RunResult::Refused) + 1);
static_assert(RunLineNames.size() == std::size_t(RunLine::Replay) + 1);
static_assert(SerialFromNames.size() == std::size_t(SerialFrom::Device) + 1);
