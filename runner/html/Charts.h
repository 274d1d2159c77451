// The report's charts, drawn with Qt Charts and written as SVG. Needs a
// QApplication (the offscreen platform will do).
#pragma once

#include "records/ReportQueries.h"

#include <QDate>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

struct DayPoint
{
    QDate day;
    double share = 0; // 0..1
};

struct DaySeries
{
    QString name;
    QList<DayPoint> points; // by day
};

// The size a chart is drawn and shown at; the Pareto's taller, for the
// names standing under its bars.
inline constexpr QSize ChartSize{760, 380};
inline constexpr QSize ParetoSize{760, 560};

// Each an SVG document with title as its <title>.
QByteArray yieldByDayChart(const QString &title, const QList<DaySeries> &series);
struct ParetoBar
{
    QString name; // the step
    int count = 0;
};

// Bars most first, with the cumulative share of total as a line.
QByteArray paretoChart(const QString &title, const QList<ParetoBar> &bars, int total);
// A histogram, with the limits given drawn as vertical lines; fromZero: its
// axis starts at zero (a time), whatever its least value.
QByteArray histogramChart(const QString &title, const QString &xTitle, const QString &yTitle,
                          const Histogram &histogram, std::optional<double> low,
                          std::optional<double> high, bool fromZero = false);
