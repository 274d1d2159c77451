// One port's run, in a process of its own: the library holds one line a process.
#pragma once

#include "Script.h"

#include <QString>

#include <csignal>

struct WorkerPlan
{
    QString port;
    Script script;
    int repeat = 1;
    bool stopOnFailure = false;
    int recordFd = -1; // where the records go, one JSON line each
};

// What stops a run: Ctrl-C, a kill or timeout(1), a terminal or ssh session
// that goes away.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Opens the port, runs the steps, finalizes the library. A stop signal ends
// it between steps, or within a wait. Returns the process's exit status.
int runWorker(const WorkerPlan &plan);
