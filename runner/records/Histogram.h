// The report's histograms on round values: bins of a round width whose
// edges are whole multiples of it, under ticks each of which is an edge,
// with a step's limits on edges and ticks where the limits allow.
#pragma once

#include <QList>

#include <optional>

// 1, 2, 2.5 or 5 times a power of ten.
struct RoundStep
{
    int units = 1;    // 1, 2, 5, or 25 (2.5 with an exponent one lower)
    int exponent = 0; // of ten

    // k steps from zero: the double nearest to the decimal k × step, the one
    // an answer of that decimal reads as, so that a value on an edge is seen there.
    double times(double k) const;
    double value() const { return times(1); }
    // The decimals that show every multiple of it whole.
    int decimals() const;
};

// Counts of values in bins; bin i holds edge(i) up to edge(i + 1), its upper
// edge too in the last bin and in a bin ending at the high limit, which a
// value there passes. Values beyond every bin, and no number, counted apart.
struct Histogram
{
    RoundStep width, tick;
    double first = 0; // the first edge, in widths from zero
    QList<int> counts;
    int below = 0, above = 0;
    std::optional<double> high;

    double edge(qsizetype i) const { return width.times(first + double(i)); }
    double low() const { return edge(0); }
    double end() const { return edge(counts.size()); }

    void add(double value, int count = 1);
};

// About twenty bins over from..to, rounded out to whole bins; the ticks, of
// a round multiple of their width, chosen over axisFrom..to (at most from):
// four to ten of them, with the limits given on them where that can be.
Histogram roundHistogram(double from, double to, double axisFrom, std::optional<double> low,
                         std::optional<double> high);
