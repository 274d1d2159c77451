#include "Charts.h"

#include "model/ShownText.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QLegend>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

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

// A count's axis: whole numbers only, at a step of 1, 2 or 5 times a power
// of ten, about five of them.
QValueAxis *countAxis(const QString &title, int most, QChart &chart)
{
    double step = 1;
    while (most / step > 5)
        for (const double f : {2.0, 2.5, 2.0})
            if (most / step > 5)
                step *= f;
    QValueAxis *axis = valueAxis(title, 0, std::ceil(most / step) * step, chart, Qt::AlignLeft);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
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
    generator.setTitle(label(title, 200));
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
    auto *x = new QDateTimeAxis;
    x->setTitleText(QStringLiteral("Day (UTC)"));
    x->setFormat(QStringLiteral("yyyy-MM-dd"));
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis *y =
        valueAxis(QStringLiteral("First-pass yield (%)"), 0, 100, *chart, Qt::AlignLeft);
    y->setLabelFormat(QStringLiteral("%d"));
    QDate first, last;
    for (const DaySeries &s : series) {
        auto *line = new QLineSeries;
        line->setName(label(s.name));
        line->setPointsVisible(true);
        for (const DayPoint &p : s.points) {
            line->append(double(p.day.startOfDay(Qt::UTC).toMSecsSinceEpoch()), 100 * p.share);
            first = first.isValid() ? std::min(first, p.day) : p.day;
            last = last.isValid() ? std::max(last, p.day) : p.day;
        }
        attach(*chart, line, x, y);
    }
    if (!first.isValid())
        first = last = QDate::currentDate();
    // Half a day either side, so that one day is a point in the middle.
    x->setRange(first.startOfDay(Qt::UTC).addSecs(-12 * 3600),
                last.startOfDay(Qt::UTC).addSecs(12 * 3600));
    x->setTickCount(std::clamp(int(first.daysTo(last)) + 2, 2, 8));
    chart->legend()->setAlignment(Qt::AlignBottom);
    return svg(chart, title);
}

QByteArray paretoChart(const QString &title, const QList<int> &bars, int total)
{
    auto *chart = new QChart;
    auto *set = new QBarSet(QStringLiteral("Steps that did not pass"));
    auto *x = new QBarCategoryAxis;
    auto *cumulative = new QLineSeries;
    cumulative->setName(QStringLiteral("Cumulative share (%)"));
    cumulative->setPointsVisible(true);
    int sum = 0, most = 1;
    for (qsizetype i = 0; i < bars.size(); ++i) {
        set->append(bars[i]);
        // The rank alone stays readable however many bars; the table beside
        // the chart names each step.
        x->append(QString::number(i + 1));
        sum += bars[i];
        most = std::max(most, bars[i]);
        cumulative->append(double(i), total > 0 ? 100.0 * sum / total : 0);
    }
    auto *barSeries = new QBarSeries;
    barSeries->append(set);
    x->setTitleText(QStringLiteral("Step, by rank (named in the table)"));
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis *y = countAxis(QStringLiteral("Not passed (steps)"), most, *chart);
    QValueAxis *share =
        valueAxis(QStringLiteral("Cumulative share (%)"), 0, 100, *chart, Qt::AlignRight);
    share->setLabelFormat(QStringLiteral("%d"));
    attach(*chart, barSeries, x, y);
    attach(*chart, cumulative, x, share);
    chart->legend()->setAlignment(Qt::AlignBottom);
    return svg(chart, title);
}

QByteArray histogramChart(const QString &title, const QString &xTitle, const QString &yTitle,
                          const Histogram &histogram, std::optional<double> low,
                          std::optional<double> high)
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
    bars->setName(QStringLiteral("Count per bin"));
    bars->setColor(QColor(0x4a, 0x7e, 0xbb));
    bars->setBorderColor(QColor(0x2a, 0x4e, 0x7b));
    const double from = histogram.low,
                 to = histogram.low + histogram.width * histogram.counts.size();
    const double margin = (to - from) * 0.05;
    QValueAxis *x = valueAxis(xTitle, from - margin, to + margin, *chart, Qt::AlignBottom);
    QValueAxis *y = countAxis(yTitle, most, *chart);
    attach(*chart, bars, x, y);
    for (const auto &[value, name] : {std::pair{low, QStringLiteral("Low limit")},
                                      std::pair{high, QStringLiteral("High limit")}}) {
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
