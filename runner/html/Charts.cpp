#include "Charts.h"

#include "model/ShownText.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// The charts' texts, under one context for the translation.
struct Chart
{
    Q_DECLARE_TR_FUNCTIONS(Charts)
};

const QSize Size{760, 380};

// Text for the chart: controls as shownText writes them, never raw in the SVG.
QString label(const QString &text, qsizetype most = 40)
{
    const QString shown = shownText(text);
    return shown.size() <= most ? shown : shown.left(most - 1) + u'…';
}

QValueAxis *valueAxis(const QString &title, double low, double high, QChart &chart,
                      Qt::Alignment side)
{
    auto *axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setRange(low, high);
    chart.addAxis(axis, side);
    return axis;
}

// A step of 1, 2 or 5 times a power of ten, span / step at most about most.
double roundStep(double span, int most)
{
    if (!(span > 0) || !std::isfinite(span))
        return 1;
    double step = std::pow(10.0, std::floor(std::log10(span / most)));
    for (const double f : {1.0, 2.0, 5.0, 10.0})
        if (span / (step * f) <= most)
            return step * f;
    return step * 10;
}

// A count's axis: whole numbers only, on round steps, about five of them.
QValueAxis *countAxis(const QString &title, int most, QChart &chart)
{
    const double step = std::max(1.0, roundStep(most, 5));
    QValueAxis *axis = valueAxis(title, 0, std::ceil(most / step) * step, chart, Qt::AlignLeft);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

// The decimals a label needs to show value exactly, up to six.
int decimalsOf(double value)
{
    for (int d = 0; d < 6; ++d) {
        const double scaled = std::abs(value) * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled))
            return d;
    }
    return 6;
}

// 1, 2, 2.5 or 5 times a power of ten.
bool isRound(double step)
{
    if (!(step > 0) || !std::isfinite(step))
        return false;
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (std::abs(mantissa - m) < 1e-9)
            return true;
    return false;
}

QByteArray svg(QChart *chart, const QString &title)
{
    chart->setTitle(label(title, 90));
    QFont font = chart->titleFont();
    font.setPointSize(12);
    font.setBold(true);
    chart->setTitleFont(font);
    // Qt's default of 8 points is hard to read at the page's size.
    QFont text = chart->legend()->font();
    text.setPointSize(10);
    chart->legend()->setFont(text);
    for (QAbstractAxis *axis : chart->axes()) {
        axis->setLabelsFont(text);
        QFont axisTitle = text;
        axisTitle.setBold(true);
        axis->setTitleFont(axisTitle);
    }
    chart->setAnimationOptions(QChart::NoAnimation);
    QGraphicsScene scene;
    scene.addItem(chart); // the scene owns it from here
    chart->resize(Size);
    scene.setSceneRect(QRectF(QPointF(0, 0), Size));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(Size);
    generator.setViewBox(QRect(QPoint(0, 0), Size));
    // The generator writes its title as it is given, markup and all.
    generator.setTitle(label(title, 200).toHtmlEscaped());
    {
        QPainter painter(&generator);
        scene.render(&painter);
    }
    return buffer.data();
}

void attach(QChart &chart, QAbstractSeries *series, QAbstractAxis *x, QAbstractAxis *y)
{
    chart.addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
}

} // namespace

QByteArray yieldByDayChart(const QString &title, const QList<DaySeries> &series)
{
    auto *chart = new QChart;
    QDate first, last;
    for (const DaySeries &s : series)
        for (const DayPoint &p : s.points) {
            first = first.isValid() ? std::min(first, p.day) : p.day;
            last = last.isValid() ? std::max(last, p.day) : p.day;
        }
    if (!first.isValid())
        first = last = QDate::currentDate();
    // Days by their number from the first, each label under its own day's
    // points; about eight labels, however many days.
    const qint64 days = first.daysTo(last) + 1;
    auto *x = new QCategoryAxis;
    x->setTitleText(Chart::tr("Day (UTC)"));
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setRange(-0.5, double(days) - 0.5);
    const qint64 every = (days + 7) / 8;
    for (qint64 d = 0; d < days; d += every)
        x->append(first.addDays(d).toString(Qt::ISODate), double(d));
    chart->addAxis(x, Qt::AlignBottom);
    // Above 100 %, so a line there is not drawn on the frame.
    QValueAxis *y = valueAxis(Chart::tr("First-pass yield (%)"), 0, 105, *chart, Qt::AlignLeft);
    y->setTickType(QValueAxis::TicksDynamic);
    y->setTickAnchor(0);
    y->setTickInterval(20);
    y->setLabelFormat(QStringLiteral("%d"));
    // Lines that coincide stay apart: the first widest, each after it
    // narrower and dashed otherwise, its points in a shape of its own.
    static const Qt::PenStyle Dashes[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                          Qt::DashDotDotLine};
    static const QScatterSeries::MarkerShape Shapes[] = {
        QScatterSeries::MarkerShapeCircle,   QScatterSeries::MarkerShapeRectangle,
        QScatterSeries::MarkerShapeTriangle, QScatterSeries::MarkerShapePentagon,
        QScatterSeries::MarkerShapeStar,     QScatterSeries::MarkerShapeRotatedRectangle};
    for (qsizetype i = 0; i < series.size(); ++i) {
        auto *line = new QLineSeries;
        auto *points = new QScatterSeries;
        line->setName(label(series[i].name));
        for (const DayPoint &p : series[i].points) {
            line->append(double(first.daysTo(p.day)), 100 * p.share);
            points->append(line->points().constLast());
        }
        attach(*chart, line, x, y);
        attach(*chart, points, x, y);
        QPen pen = line->pen();
        pen.setWidthF(std::max(1.5, 6.0 - 1.5 * double(i)));
        pen.setStyle(Dashes[i % std::size(Dashes)]);
        line->setPen(pen);
        points->setColor(pen.color());
        points->setBorderColor(pen.color());
        points->setMarkerShape(Shapes[i % std::size(Shapes)]);
        points->setMarkerSize(std::max(7.0, 14.0 - 2.0 * double(i)));
        // One entry a series in the legend: its line's.
        chart->legend()->markers(points).constFirst()->setVisible(false);
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    return svg(chart, title);
}

QByteArray paretoChart(const QString &title, const QList<ParetoBar> &bars, int total)
{
    auto *chart = new QChart;
    auto *set = new QBarSet(Chart::tr("Steps that did not pass"));
    auto *x = new QBarCategoryAxis;
    auto *cumulative = new QLineSeries;
    cumulative->setName(Chart::tr("Cumulative share (%)"));
    cumulative->setPointsVisible(true);
    int sum = 0, most = 1;
    for (qsizetype i = 0; i < bars.size(); ++i) {
        set->append(bars[i].count);
        // Each bar by its step, standing under it; the table beside the
        // chart has every name whole.
        x->append(label(bars[i].name, 24));
        sum += bars[i].count;
        most = std::max(most, bars[i].count);
        cumulative->append(double(i), total > 0 ? 100.0 * sum / total : 0);
    }
    // Level while a bar is wide enough for a name; Qt cuts what does not fit.
    x->setLabelsAngle(bars.size() <= 6 ? 0 : -90);
    auto *barSeries = new QBarSeries;
    barSeries->append(set);
    x->setTitleText(Chart::tr("Step, most first"));
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis *y = countAxis(Chart::tr("Not passed (steps)"), most, *chart);
    QValueAxis *share = valueAxis(Chart::tr("Cumulative (%)"), 0, 100, *chart, Qt::AlignRight);
    share->setLabelFormat(QStringLiteral("%d"));
    attach(*chart, barSeries, x, y);
    attach(*chart, cumulative, x, share);
    chart->legend()->setAlignment(Qt::AlignBottom);
    return svg(chart, title);
}

QByteArray histogramChart(const QString &title, const QString &xTitle, const QString &yTitle,
                          const Histogram &histogram, std::optional<double> low,
                          std::optional<double> high, bool fromZero)
{
    auto *chart = new QChart;
    // The bins as one outline over the value axis, so that the limits fall
    // where their values are.
    auto *outline = new QLineSeries;
    int most = 1;
    for (qsizetype i = 0; i < histogram.counts.size(); ++i) {
        const double from = histogram.low + double(i) * histogram.width;
        outline->append(from, 0);
        outline->append(from, histogram.counts[i]);
        outline->append(from + histogram.width, histogram.counts[i]);
        outline->append(from + histogram.width, 0);
        most = std::max(most, histogram.counts[i]);
    }
    auto *bars = new QAreaSeries(outline);
    outline->setParent(bars); // an area series does not own its line
    bars->setName(Chart::tr("Count per bin"));
    bars->setColor(QColor(0x4a, 0x7e, 0xbb));
    bars->setBorderColor(QColor(0x2a, 0x4e, 0x7b));
    double from = histogram.low, to = histogram.low + histogram.width * histogram.counts.size();
    if (fromZero)
        from = std::min(from, 0.0);
    // Ticks on round values; with both limits, from the low one on a step
    // that puts the high one on the grid too, when such a step is round.
    double step = roundStep(to - from, 8), anchor = 0;
    if (low && high && *high > *low)
        for (const int parts : {4, 5, 2, 10})
            if (const double t = (*high - *low) / parts; isRound(t)) {
                step = t;
                anchor = *low;
                break;
            }
    const double start = fromZero ? from : anchor + std::floor((from - anchor) / step) * step,
                 end = anchor + std::ceil((to - anchor) / step) * step;
    QValueAxis *x = valueAxis(xTitle, start, end, *chart, Qt::AlignBottom);
    x->setTickType(QValueAxis::TicksDynamic);
    x->setTickAnchor(anchor);
    x->setTickInterval(step);
    x->setLabelFormat(QStringLiteral("%.") +
                      QString::number(std::max(decimalsOf(step), decimalsOf(anchor))) + u'f');
    QValueAxis *y = countAxis(yTitle, most, *chart);
    attach(*chart, bars, x, y);
    for (const auto &[value, name] :
         {std::pair{low, Chart::tr("Low limit")}, std::pair{high, Chart::tr("High limit")}}) {
        if (!value)
            continue;
        auto *line = new QLineSeries;
        line->setName(name + QStringLiteral(" ") + QString::number(*value));
        QPen pen(QColor(0xc0, 0x20, 0x20));
        pen.setWidth(2);
        pen.setStyle(Qt::DashLine);
        line->setPen(pen);
        line->append(*value, 0);
        line->append(*value, y->max());
        attach(*chart, line, x, y);
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    return svg(chart, title);
}
