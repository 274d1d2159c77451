// What the records know of a unit and of the steps that fail most: the
// queries behind `zentu-run history` and `failures`, over the local file or
// the central server, as rows. Writing them is the front end's.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// Where the queries read: the server when one is named, else the file.
struct RecordsSource
{
    QString file;
    QString central; // a postgresql:// URI
};

// A step of a run that did not pass.
struct FailedStep
{
    int line = 0;
    QString step;
    QString outcome; // fail or error
    QString answer;
};

struct HistoryRun
{
    QString runId, startedAt, result, status, station, port, firmware, operatorName, script, reason;
    QList<FailedStep> failing; // in the order they ran
};

struct UnitHistory
{
    QList<HistoryRun> runs; // newest first
    QString error;          // empty, or why the records could not be read
};

struct AnswerSeen
{
    QString answer;
    int count = 0;
};

// A step of a script that did not pass, over every run counted.
struct FailingStep
{
    QString script;
    int line = 0;
    QString step;
    int failures = 0, errors = 0, units = 0;
    QList<AnswerSeen> answers; // the commonest first, then in the order of their text
};

struct StepFailures
{
    // The most failures first; ties by script, then line, then step.
    QList<FailingStep> steps;
    QString error;
};

// Every run of the unit known as serial.
UnitHistory unitHistory(const RecordsSource &source, const QString &serial);
// The steps that did not pass in the runs started at since or later (any
// zone; an invalid since counts every run).
StepFailures failingSteps(const RecordsSource &source, const QDateTime &since);
