// What stops a run: Ctrl-C, a kill or timeout(1), a terminal or ssh session
// that goes away. A front end catches them and stops its engine; a worker
// stops its run.
#pragma once

#include <atomic>
#include <csignal>

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A front end's catch of the stop signals, one a process: each sets the
// flag, for the waits that look at it, and writes a byte to a pipe its loop
// watches.
namespace StopSignalCatch {

// restartCalls: a call a signal interrupts goes on (a window's loop), where
// a terminal's run wants its blocking calls to end with EINTR.
void install(bool restartCalls);
// The defaults back, the pipe kept.
void release();
// The pipe's end to watch; -1 when none could be made.
int fd();
// True when a signal came since the last call.
bool take();
// Set once a signal came.
const std::atomic_bool &stopping();

} // namespace StopSignalCatch
