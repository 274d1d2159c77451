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

// How a unit's run ended, apart from its result.
enum class RunStatus { Complete, Aborted, Interrupted };
QString statusName(RunStatus status);
RunStatus statusFromName(QStringView name);
