// The line's yield: per station and script, and per day or week, as
// `zentu-run yield` and the report show it. docs/records.md defines each
// figure once.
#pragma once

#include "Queries.h"

#include <optional>

enum class YieldPeriod { Whole, Day, Week };

// Units the interlock turned away for the same lack, the serial left out.
struct Refusal
{
    QString reason; // "has not passed radio.zs@radio: never tested there"
    int count = 0;
};

struct YieldRow
{
    QString station, script;
    QString period;         // empty (Whole), "2026-12-17" (Day), "2026-W51" (Week, ISO, UTC)
    int units = 0;          // units tested: with a counted run, one not interrupted
    int firstPassUnits = 0; // whose first counted run passed
    int finalPassUnits = 0; // whose last counted run passed
    int runs = 0;           // every run, interrupted ones included
    // The counted runs by what they came to (an aborted one never a pass),
    // the aborted among them; the interrupted apart.
    int passedRuns = 0, failedRuns = 0, errorRuns = 0, abortedRuns = 0, interruptedRuns = 0;
    // The runs the interlock refused: no test, in none of the figures above;
    // counted in the period they were made, with why, the commonest first.
    int refusedRuns = 0;
    QList<Refusal> refusals;

    // Shares of units, none when no unit counts.
    std::optional<double> firstPassYield() const;
    std::optional<double> finalYield() const;
    // The counted runs (every run but the interrupted) per unit tested.
    std::optional<double> runsPerUnit() const;
};

struct YieldRows
{
    QList<YieldRow> rows; // by station, script, then period
    QString error;
};

YieldRows lineYield(const RecordsSource &source, const RunFilter &filter, YieldPeriod by);
// The yield by day (lineYield's) by another period: the same figures, the
// store not asked again.
YieldRows yieldBy(const YieldRows &days, YieldPeriod by);
