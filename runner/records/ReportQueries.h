// What the report shows beyond the yield and the failing steps: each
// measurement against its limits, the test time of a unit, the units that
// never passed. The store groups and counts; the figures are computed here,
// the same for the file and the server. docs/records.md defines each once.
#pragma once

#include "Histogram.h"
#include "Queries.h"

#include <optional>

// One measurement step of a script, with one set of limits and one unit.
struct MeasurementStats
{
    QString script;
    int line = 0;
    QString step, low, high, unit; // the limits as the script wrote them; empty when none
    int n = 0;
    double mean = 0, minimum = 0, maximum = 0;
    std::optional<double> deviation; // sample standard deviation: none below two values
    int belowLow = 0, aboveHigh = 0; // values outside the limits
    int nearLow = 0, nearHigh = 0;   // within a tenth of the tolerance of each limit (both given)
    Histogram histogram;

    std::optional<double> lowLimit() const;
    std::optional<double> highLimit() const;
    // Process capability: none without a spread or the limits it needs.
    std::optional<double> cp() const;
    std::optional<double> cpk() const;
    // The limit its values cluster at ("low", "high"), or empty.
    QString clusteredAt() const;
};

// The time a script took per unit: each unit's counted runs of it together.
struct TestTimes
{
    QString script;
    int units = 0;
    double mean = 0, minimum = 0, maximum = 0; // seconds
    Histogram histogram;
};

// A unit none of whose counted runs of a script passed.
struct NeverPassed
{
    QString serial, script;
    int runs = 0;
    QString lastStarted, lastResult, lastStation;
};

struct ReportFigures
{
    QList<MeasurementStats> measurements; // by script, line, step
    QList<TestTimes> testTimes;           // by script
    QList<NeverPassed> neverPassed;       // by script, then serial; at most NeverPassedShown
    int neverPassedUnits = 0;             // how many in all
    QString error;
};

// The units that never passed the report lists, at most.
constexpr int NeverPassedShown = 500;

ReportFigures reportFigures(const RecordsSource &source, const RunFilter &filter);
