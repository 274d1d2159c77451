// One port's run, in a process of its own: the library holds one line a process.
#pragma once

#include "Script.h"

#include <QString>

struct WorkerPlan
{
    QString port;
    Script script;
    int repeat = 1;
    bool stopOnFailure = false;
    int recordFd = -1; // where the records go, one JSON line each
};

// Opens the port, runs the steps, finalizes the library. SIGINT or SIGTERM
// stop it between steps, or within a wait. Returns the process's exit status.
int runWorker(const WorkerPlan &plan);
