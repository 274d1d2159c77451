// How zentu-run's commands say a usage error, and the exit status it gives.
#pragma once

#include "front/FrontEnd.h" // usageError

#include <QString>

constexpr int UsageError = 2;

// "zentu-run: text" on standard error.
void printError(const QString &text);

// The error, then where the help is ("zentu-run COMMAND --help"; no command:
// the run's own). Returns UsageError.
int usage(const QString &text, const QString &command = {});
