// One step of a unit's run as it happened: what every report and both stores
// are made from.
#pragma once

#include "ExpectedAnswer.h"
#include "Outcome.h"

#include <QList>
#include <QString>

#include <optional>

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
    QString expected;       // as the records keep it ("true", "in 4..6 dB", "an event")
    ExpectedAnswer expects; // the script's expectation of the answer, in parts; none for a truth
    QString note;           // why it failed, or what else happened (skipped events)
    double ms = 0;
    // A measurement: the answer checked against limits (low or high may be
    // empty) in unit (empty when they name none), and its value, none when
    // the answer was no number.
    bool measured = false;
    QString low, high, unit;
    std::optional<double> value;
    // Every attempt, when the step may have more than one.
    QList<AttemptRecord> attempts;

    bool ok() const { return outcome == StepOutcome::Pass; }
    // What follows the answer where it is shown: " dB" for a number measured
    // in a unit; else nothing.
    QString shownUnit() const { return value && !unit.isEmpty() ? u' ' + unit : QString(); }
};
