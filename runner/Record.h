// What a worker tells the runner, one JSON object a line: a port opened or
// not, each step's outcome, and the end of its run.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// pass: the device answered as expected. fail: it answered, otherwise.
// error: no answer where one was expected, or a line that went dead.
enum class StepOutcome { Pass, Fail, Error };
QString outcomeName(StepOutcome outcome);
StepOutcome outcomeFromName(const QString &name);

struct AttemptRecord
{
    StepOutcome outcome = StepOutcome::Fail;
    QString answer;
    QString note;
    double ms = 0;
};

struct StepRecord
{
    QString port;
    int repetition = 1;
    int line = 0;
    QString step; // as written in the script
    StepOutcome outcome = StepOutcome::Fail;
    QString answer;
    QString expected;
    QString note; // why it failed, or what else happened (skipped events)
    double ms = 0;
    // A measurement: the answer checked against limits (low or high may be empty).
    bool measured = false;
    QString low, high;
    // Every attempt, when the step may have more than one.
    QList<AttemptRecord> attempts;

    bool ok() const { return outcome == StepOutcome::Pass; }
};

// How a unit's run ended, apart from its result.
enum class RunStatus { Complete, Aborted, Interrupted };
QString statusName(RunStatus status);

struct Record
{
    enum class Kind { Opened, OpenFailed, Step, End };
    Kind kind = Kind::End;
    QString error; // OpenFailed: the library's error text
    // Opened: what the device says of itself, read before the first step.
    QString firmware, deviceId;
    RunStatus status = RunStatus::Complete; // End
    QString reason;                         // End: why it was aborted
    StepRecord step;
};

QByteArray toJsonLine(const Record &record); // with its '\n'
// Nothing valid: an interrupted End record, so a broken worker fails its port.
Record fromJsonLine(const QByteArray &line, bool *valid);
QJsonObject toJson(const StepRecord &step);
