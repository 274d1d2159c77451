// One port's run, in a process of its own: the library holds one line a
// process. The worker is a program of its own (zentu-worker), started by the
// engine with fork and exec, so that a front end with threads may start it.
#pragma once

#include "Message.h"
#include "script/Script.h"

#include "StopSignals.h"

// The worker's socket to the engine: its plan comes on it, its messages go
// back on it. Its standard output is its standard error, since only the front
// end writes standard output.
constexpr int MessageFd = 3;

// Opens the port, runs the steps, finalizes the library, telling fd each
// step as it ends. A stop signal ends it between steps, or within a wait (an
// operator's answer among them). received holds what came on fd past the
// plan: the operator's answers come there too. Returns the process's exit status.
int runWorker(const WorkerPlan &plan, const Script &script, int fd, FrameReader &received);
