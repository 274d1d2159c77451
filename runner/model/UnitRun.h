// One unit's run on one port: who the unit is, how the run ended and what it
// came to. The engine builds it; every report and both stores read it.
#pragma once

#include "Outcome.h"
#include "StepRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

struct UnitRun
{
    QString runId; // unique: what forwarding keys on
    QString port;
    RunLine line = RunLine::Device; // what the port was
    QString label;                  // the serial on the unit's label, when one was given
    QString firmware, deviceId;     // what the device said of itself
    QDateTime startedAt, endedAt;   // UTC
    RunStatus status = RunStatus::Complete;
    QString reason; // why it was aborted
    // Every step, when the engine was asked to keep them; the counts always.
    QList<StepRecord> steps;
    int stepCount = 0, failed = 0, errors = 0;

    void add(const StepRecord &step, bool keep);

    // The unit: by its label, else by what it says of itself, else, silent,
    // by its port ("unknown on COM6").
    QString serial() const;
    // "label" or "device".
    QString serialFrom() const;
    // What its steps came to, as the records' result holds it: error when a
    // step had no answer or the run was cut short by what no step shows (a
    // port that would not open, a lost worker); else fail when a step
    // failed; else pass.
    StepOutcome outcome() const;
    // What the run came to: its outcome as its status leaves it (runResult).
    RunResult result() const { return runResult(outcome(), status); }
};

// UTC, ISO 8601 with milliseconds: 2026-12-17T08:05:34.123Z
QString isoTime(const QDateTime &time);
