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

// An axis's labels on steps of step: whole decimals, or in significant
// digits where those would run long.
QString numberFormat(const RoundStep &step)
{
    if (step.exponent < -6 || step.exponent >= 9)
        return QStringLiteral("%g");
    return QStringLiteral("%.") + QString::number(step.decimals()) + u'f';
}

QByteArray svg(QChart *chart, const QString &title, QSize size = ChartSize)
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
    chart->resize(size);
    scene.setSceneRect(QRectF(QPointF(0, 0), size));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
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
    // A whole date is wider than its room under eight labels: the day and
    // month, in the language's order, with the year given once in the title.
    const bool oneYear = first.year() == last.year();
    x->setTitleText(oneYear ? Chart::tr("Day (UTC), %1").arg(first.year())
                            : Chart::tr("Day (UTC)"));
    const QString format = oneYear ? Chart::tr("MM-dd", "a day and month, as QDate writes them")
                                   : QStringLiteral("yyyy-MM-dd");
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setRange(-0.5, double(days) - 0.5);
    // Fewer labels where each holds its year too.
    const qint64 labels = oneYear ? 8 : 5;
    const qint64 every = (days + labels - 1) / labels;
    for (qint64 d = 0; d < days; d += every)
        x->append(first.addDays(d).toString(format), double(d));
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
    // Over many days a point or a line is no wider than its day's room on
    // the plot, so that a season stays readable as lines.
    const double room = 600.0 / double(days);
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
        pen.setWidthF(std::min(std::max(1.5, 6.0 - 1.5 * double(i)), std::max(1.5, room / 4)));
        pen.setStyle(Dashes[i % std::size(Dashes)]);
        line->setPen(pen);
        points->setColor(pen.color());
        points->setBorderColor(pen.color());
        points->setMarkerShape(Shapes[i % std::size(Shapes)]);
        points->setMarkerSize(
            std::min(std::max(7.0, 14.0 - 2.0 * double(i)), std::max(4.0, room * 0.7)));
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
        // chart has every name whole. The axis keeps one of names alike,
        // and would draw the bars past it beyond its end: a name cut like
        // another's is told by its rank.
        QString name = label(bars[i].name, 26);
        if (x->categories().contains(name))
            name = label(QString::number(i + 1) + QStringLiteral(". ") + bars[i].name, 26);
        x->append(name);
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
    return svg(chart, title, ParetoSize);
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
        outline->append(histogram.edge(i), 0);
        outline->append(histogram.edge(i), histogram.counts[i]);
        outline->append(histogram.edge(i + 1), histogram.counts[i]);
        outline->append(histogram.edge(i + 1), 0);
        most = std::max(most, histogram.counts[i]);
    }
    auto *bars = new QAreaSeries(outline);
    outline->setParent(bars); // an area series does not own its line
    bars->setName(Chart::tr("Count per bin"));
    bars->setColor(QColor(0x4a, 0x7e, 0xbb));
    bars->setBorderColor(QColor(0x2a, 0x4e, 0x7b));
    // Every tick on an edge of the bins, which fill the axis; time from zero.
    const double start = fromZero ? std::min(0.0, histogram.low()) : histogram.low();
    QValueAxis *x = valueAxis(xTitle, start, histogram.end(), *chart, Qt::AlignBottom);
    x->setTickType(QValueAxis::TicksDynamic);
    x->setTickAnchor(0);
    x->setTickInterval(histogram.tick.value());
    x->setLabelFormat(numberFormat(histogram.tick));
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
