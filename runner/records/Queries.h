// What the records know of a unit, of the steps that fail most and of the
// latest runs: the queries behind `zentu-run history`, `failures` and `runs`,
// over the local file or the central server, as rows. Writing them is the
// front end's.
#pragma once

#include "model/Outcome.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// Where the queries read: the server when one is named, else the file.
struct RecordsSource
{
    QString file;
    QString central;                        // a postgresql:// URI
    const std::atomic_bool *stop = nullptr; // set: a wait on the server ends at once
    int answerSeconds = 0; // how long the server may take a statement; 0: as a run allows
};

// Which runs a query counts; a part left empty or invalid counts every run.
struct RunFilter
{
    QString station;
    QString script;         // a script's file name, or a prefix of its SHA-256
    QDateTime since, until; // started at since or later, and before until
    QString result;         // one of runResults(), as runResult() gives it
    // Simulated runs (a line other than 'device') count only when asked.
    bool includeSimulated = false;
};

// What a run came to as every query speaks of it (runResult, a name of
// RunResult), from the record's result and status.
QString runResult(const QString &result, const QString &status);
// The words --result takes: RunResult's names.
QStringList runResults();

// A step as history lists it: one that did not pass, or passed on a later
// attempt (a retest: see retested()).
struct FailedStep
{
    int line = 0;
    int repetition = 1;
    QString step, outcome, answer, note;
    std::optional<double> value; // a measurement's answer as a number
    QString low, high;           // its limits; empty when none
    int attempts = 1;            // the attempts it took
    QString unit;                // what the limits are in; empty when they name none

    bool retested() const { return outcomeFromName(outcome) == StepOutcome::Pass && attempts > 1; }
};

// A unit's run as history and runs list it.
struct RunRow
{
    QString runId, serial, startedAt, result, status, station, port, firmware, operatorName, script,
        reason;
    QString line; // device, simulator, replay
    int repetitions = 1;
    int steps = 0, failed = 0, errors = 0, retested = 0; // runs: its steps' counts
    QList<FailedStep> failing;                           // history: in the order they ran
};

struct RunRows
{
    QList<RunRow> runs; // newest first
    QString error;      // empty, or why the records could not be read
};

// A unit's history is such rows.
using UnitHistory = RunRows;
using HistoryRun = RunRow;

struct AnswerSeen
{
    QString answer;
    QString note;
    int count = 0;
    QString unit; // a measurement's, when its limits name one
};

// A step of a script that did not pass, or was retested, over every run
// counted. Each step is counted once: failed, an error or retested.
struct FailingStep
{
    QString script;
    int line = 0;
    QString step;
    int failed = 0, errors = 0, retested = 0; // steps
    int runs = 0, units = 0;                  // the runs and units they were in
    QList<AnswerSeen> answers; // of the failed and error steps: the commonest first, then by text
};

struct StepFailures
{
    // Failed and error steps most first, then the retested; ties by script,
    // then line, then step.
    QList<FailingStep> steps;
    QString error;
};

// Every run of the unit known as serial that filter counts, simulated ones
// too, whatever filter says: each names its line.
RunRows unitHistory(const RecordsSource &source, const QString &serial,
                    const RunFilter &filter = {});
// The steps that did not pass, or were retested, in the runs filter counts.
StepFailures failingSteps(const RecordsSource &source, const RunFilter &filter = {});
// The latest runs filter counts, simulated ones too, at most limit, with
// their steps' counts.
RunRows latestRuns(const RecordsSource &source, const RunFilter &filter, int limit);

// The unit known as serial's latest runs started before until (when valid),
// at every station and on every line, at most limit, newest first; each with
// its steps' counts and its first stepsEach steps that did not pass: what a
// station shows of a unit scanned, bounded whatever the unit's past.
RunRows latestUnitRuns(const RecordsSource &source, const QString &serial, const QDateTime &until,
                       int limit, int stepsEach);

// A unit's run of a script that an interlock reads: its latest complete run,
// else its latest of any status.
struct LatestRun
{
    QString runId, startedAt, status, result, station;
};

struct LatestRunRead
{
    std::optional<LatestRun> run; // none when the unit never ran the script
    QString error;
};

// The unit known as serial's latest complete run of script (a name, or a
// prefix of its SHA-256) at station (any when empty), else its latest run;
// of runs on a device only, unless includeSimulated.
LatestRunRead latestRunOf(const RecordsSource &source, const QString &serial, const QString &script,
                          const QString &station, bool includeSimulated);

// The runs a count leaves out: those filter would take but for being
// simulated (on a simulator or a replay); none when it counts them.
struct LeftOutRuns
{
    int simulated = 0;
    QString error;
};
LeftOutRuns leftOutRuns(const RecordsSource &source, const RunFilter &filter);

// A run as the station's window lists it when it opens.
struct RecentRun
{
    QString serial, result, status, endedAt;
};

struct RecentRuns
{
    QList<RecentRun> runs; // newest first, by end
    QString error;
};

// The latest runs of station in the file db has open, at most limit: read
// through the file's index of runs by station and end, so that they cost the
// same whatever the file holds.
class ResultsDatabase;
RecentRuns recentRuns(ResultsDatabase &db, const QString &station, int limit);
