// What a step and a unit's run come to: the words every report and both
// stores spell them with.
#pragma once

#include <QString>

// pass: the device answered as expected. fail: it answered, otherwise.
// error: no answer where one was expected, or a line that went dead.
enum class StepOutcome { Pass, Fail, Error };
const char *outcomeWord(StepOutcome outcome);
QString outcomeName(StepOutcome outcome);
StepOutcome outcomeFromName(QStringView name);

// How a unit's run ended, apart from its result. Refused: the interlock
// turned the unit away before its first step; it was not tested.
enum class RunStatus { Complete, Aborted, Interrupted, Refused };
QString statusName(RunStatus status);
RunStatus statusFromName(QStringView name);

// What a unit's run was on: a device, or a port the simulator registered,
// answering as its model or replaying a trace. A port the runner cannot tell
// is a device.
enum class RunLine { Device, Simulator, Replay };
QString lineName(RunLine line);
RunLine lineFromName(QStringView name);
