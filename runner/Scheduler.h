// Runs one worker process per port, at most jobs at once, and hands their
// records to the reporter as they come. A stop signal (StopSignals) stops
// every worker.
#pragma once

#include "Reporters.h"
#include "Script.h"

#include <QString>
#include <QStringList>

struct RunPlan
{
    QStringList ports;
    const Script *script = nullptr;
    int jobs = 1;
    int repeat = 1;
    bool stopOnFailure = false;
    QString traceDir; // empty: no trace
};

struct RunResult
{
    bool interrupted = false;
    bool openFailed = false;
    bool stepFailed = false;
};

RunResult runPorts(const RunPlan &plan, Reporter &reporter);

// The trace file of port in dir: one file a port, '/' in a path made '_'.
QString traceFile(const QString &dir, const QString &port);
