#include "Histogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace {

// Exact up to 10^22.
double tenTo(int n)
{
    double power = 1;
    for (int i = 0; i < n; ++i)
        power *= 10;
    return power;
}

std::array<RoundStep, 4> decade(int d)
{
    return {{{1, d}, {2, d}, {25, d - 1}, {5, d}}};
}

// The most whole steps from zero at or below x.
double stepsBelow(double x, const RoundStep &step)
{
    // The quotient is off by one at most where x is on an edge.
    double k = std::floor(x / step.value());
    if (step.times(k) > x)
        --k;
    else if (step.times(k + 1) <= x)
        ++k;
    return k;
}

bool onGrid(const QList<double> &values, const RoundStep &step)
{
    return std::all_of(values.cbegin(), values.cend(), [&step](double x) {
        return std::abs(step.times(std::round(x / step.value())) - x) <= 1e-9 * step.value();
    });
}

// Steps over from..to, with no span formed that could overflow.
double stepsOver(double from, double to, const RoundStep &step)
{
    return to / step.value() - from / step.value();
}

// How far a count is from the one wanted, by their ratio.
double offBy(double count, double wanted)
{
    return std::abs(std::log(count / wanted));
}

// Whole tick widths of step.
bool divides(const RoundStep &step, const RoundStep &tick)
{
    const double parts = tick.value() / step.value();
    return parts >= 1 && std::abs(parts - std::round(parts)) <= 1e-9 * parts;
}

} // namespace

double RoundStep::times(double k) const
{
    // A whole number of units is exact; one rounding scales it. Beyond
    // 10^22 no power of ten is exact: scaled in the wider type, rounded once.
    const double whole = k * units;
    if (std::abs(exponent) > 22)
        return double(static_cast<long double>(whole) * std::pow(10.0L, exponent));
    return exponent >= 0 ? whole * tenTo(exponent) : whole / tenTo(-exponent);
}

int RoundStep::decimals() const
{
    return std::max(0, -exponent);
}

void Histogram::add(double value, int count)
{
    if (!(value <= end())) { // NaN too
        above += count;
        return;
    }
    if (value < low()) {
        below += count;
        return;
    }
    const double last = double(counts.size() - 1);
    auto i = qsizetype(std::clamp(std::floor(value / width.value()) - first, 0.0, last));
    while (i > 0 && value < edge(i))
        --i;
    while (i < counts.size() - 1 && value >= edge(i + 1))
        ++i;
    // On the high limit: with the values that pass, under it.
    if (i > 0 && high && value == *high && value == edge(i))
        --i;
    counts[i] += count;
}

Histogram roundHistogram(double from, double to, double axisFrom, std::optional<double> low,
                         std::optional<double> high)
{
    // One value: a span of a tenth of it about it.
    if (!(to > from)) {
        const double half = from != 0 ? std::abs(from) / 20 : 0.5;
        from -= half;
        to += half;
    }
    axisFrom = std::min(axisFrom, from);
    QList<double> limits;
    for (const auto &limit : {low, high})
        if (limit && std::isfinite(*limit))
            limits.append(*limit);
    // Ticks and bins chosen together: the limits on ticks, else on edges,
    // where they can be; then four to ten ticks (two to sixteen for ticks on
    // the limits) and about twenty bins, their counts nearest to six and to
    // twenty by ratio.
    const int top = int(std::floor(std::log10(to / 4 - axisFrom / 4)));
    Histogram h;
    h.high = high;
    h.tick = h.width = RoundStep{1, top};
    std::optional<std::tuple<bool, bool, double>> best;
    for (int d = top - 2; d <= top + 1; ++d)
        for (const RoundStep &tick : decade(d)) {
            const double ticks = stepsOver(axisFrom, to, tick);
            const bool ticksOn = onGrid(limits, tick);
            if (ticks < 2 || ticks > 16 || ((ticks < 4 || ticks > 10) && !ticksOn))
                continue;
            for (int b = d - 6; b <= d; ++b)
                for (const RoundStep &width : decade(b)) {
                    const double bins = stepsOver(from, to, width);
                    if (!divides(width, tick) || bins < 8 || bins > 50)
                        continue;
                    const std::tuple<bool, bool, double> rank{!ticksOn, !onGrid(limits, width),
                                                              offBy(ticks, 6) + offBy(bins, 20)};
                    if (!best || rank < *best) {
                        best = rank;
                        h.tick = tick;
                        h.width = width;
                    }
                }
        }
    h.first = stepsBelow(from, h.width);
    double last = stepsBelow(to, h.width);
    if (h.width.times(last) < to)
        ++last;
    // However the steps fell, a histogram of a bounded size.
    h.counts = QList<int>(qsizetype(std::clamp(last - h.first, 1.0, 1000.0)), 0);
    return h;
}
