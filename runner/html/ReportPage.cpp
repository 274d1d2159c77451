/*
 * Builds the records' report as one HTML page from a ReportInput. reportHtml writes the head
 * (language tag, content security policy, embedded style), a line on what was counted, and a
 * navigation bar. It then appends each section function's output in a fixed order and ends with
 * the definitions. Each section either returns early with its error or its empty-case sentence, or
 * fills Table values whose cells are escaped beforehand, placing charts from Charts.h beside their
 * text form through figure. Every visible text goes through Page::tr, so the language installed by
 * useLanguage before the call decides the page's language.
 */
#include "ReportPage.h"

#include "Charts.h"
#include "language/Language.h"
#include "model/ShownText.h"

#include <QCoreApplication>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace {

// The page's texts, under one context for the translation.
struct Page
{
    // Gives Page a static tr that looks texts up under the context "ReportPage", so every Page::tr
    // on the page shares one context in the translation.
    Q_DECLARE_TR_FUNCTIONS(ReportPage)
};

// The Pareto's chart shows the steps that fail most; its table, every one.
constexpr int ParetoBars = 15;

// Text from the records, safe between tags and in attributes.
QString esc(const QString &text)
{
    // shownText runs first and HTML escaping second, so the escaped form covers whatever shownText
    // returns; toHtmlEscaped turns &, <, > and " into entities, which is what makes the result fit
    // inside double-quoted attributes too.
    return shownText(text).toHtmlEscaped();
}

// Fixed-point with exactly that many decimals, padded with zeros: fixed(0.5, 2) gives "0.50",
// fixed(92.345, 1) gives "92.3".
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString fixed(std::optional<double> value, int decimals)
{
    // An absent figure shows as an em dash, the same mark the tables use for an open bin edge.
    return value ? fixed(*value, decimals) : QStringLiteral("—");
}

// A measured figure to three decimals; in significant digits where three
// decimals would show a value that is not zero as 0.000, or run to hundreds
// of digits.
QString measured(std::optional<double> value)
{
    // Absent values get the em dash, like fixed's optional form.
    if (!value)
        return QStringLiteral("—");
    const double size = std::abs(*value);
    // Zero itself stays on the fixed path and shows as 0.000; 0.0003 takes the 'g' path and shows
    // as "0.0003"; 1e16 shows as "1e+16"; 12.34567 shows as "12.346".
    if (size > 0 && (size < 0.0005 || size >= 1e15))
        return QString::number(*value, 'g', 4);
    return fixed(*value, 3);
}

QString percent(std::optional<double> share)
{
    // A share is a fraction from 0 to 1: 0.9234 becomes "92.3 %"; an absent share, such as a row
    // with no units, becomes the em dash.
    return share ? fixed(100 * *share, 1) + QStringLiteral(" %") : QStringLiteral("—");
}

// A table: headers, then rows of cells already escaped.
struct Table
{
    // id goes into the table's id attribute and caption into its caption, both inserted as given,
    // so callers pass plain or already escaped text.
    QString id, caption;
    // Header texts are inserted as given, like the cells.
    QStringList headers;
    // Rows may differ in length; each cell becomes one td in the order given.
    QList<QStringList> rows;

    // Builds the markup in a single string with no indentation; an empty rows list still gives a
    // table with its headers and an empty tbody.
    QString html() const
    {
        QString text =
            QStringLiteral("<table id=\"%1\"><caption>%2</caption><thead><tr>").arg(id, caption);
        for (const QString &h : headers)
            text += QStringLiteral("<th scope=\"col\">") + h + QStringLiteral("</th>");
        text += QStringLiteral("</tr></thead><tbody>");
        for (const QStringList &row : rows) {
            text += QStringLiteral("<tr>");
            for (const QString &cell : row)
                text += QStringLiteral("<td>") + cell + QStringLiteral("</td>");
            text += QStringLiteral("</tr>");
        }
        return text + QStringLiteral("</tbody></table>");
    }
};

// A chart beside its text form.
QString figure(const QString &id, const QString &title, const QByteArray &svg, const QString &alt,
               const QString &textForm, QSize size = ChartSize)
{
    // The SVG goes in as a base64 data URI because the page's content security policy allows
    // images only from data: URIs. The multi-argument arg fills %1 to %7 by number, not by
    // position in the text: %4 is the caption, %5 the text form, %6 and %7 the width and height.
    // title, alt and textForm are inserted unescaped, so callers escape them. The .chart flex box
    // puts the text form beside the figure, or under it on a narrow window.
    return QStringLiteral("<div class=\"chart\"><figure id=\"%1\"><img src=\"data:image/"
                          "svg+xml;base64,%2\" alt=\"%3\" width=\"%6\" height=\"%7\"/>"
                          "<figcaption>%4</figcaption></figure><div class=\"text-form\">%5</div>"
                          "</div>")
        .arg(id, QString::fromLatin1(svg.toBase64()), alt, title, textForm,
             QString::number(size.width()), QString::number(size.height()));
}

// An edge of h as its bins' width shows it whole.
QString edgeText(const Histogram &h, double edge)
{
    // Where the bins' width has an exponent below -6 or of 15 and up, fixed decimals would run
    // long, so six significant digits are used; otherwise the width's own decimals() decide, so
    // every edge shows with the same number of decimals.
    if (h.width.exponent < -6 || h.width.exponent >= 15)
        return QString::number(edge, 'g', 6);
    return fixed(edge, h.width.decimals());
}

// Lists a histogram's bins with their edges: n counts have n + 1 edges, bin i running from edge(i)
// to edge(i + 1). what is inserted into the caption as given, so it must already be escaped.
QString binsTable(const QString &id, const QString &what, const Histogram &h)
{
    Table t{id,
            Page::tr("Bins of %1").arg(what),
            {Page::tr("From"), Page::tr("To"), Page::tr("Count")},
            {}};
    // Values below the first edge get their own row, open on the left, only when there are any.
    if (h.below > 0)
        t.rows.append({QStringLiteral("—"), edgeText(h, h.low()), QString::number(h.below)});
    for (qsizetype i = 0; i < h.counts.size(); ++i)
        t.rows.append(
            {edgeText(h, h.edge(i)), edgeText(h, h.edge(i + 1)), QString::number(h.counts[i])});
    // Values above the last edge, end(), likewise get an open-ended row only when there are any.
    if (h.above > 0)
        t.rows.append({edgeText(h, h.end()), QStringLiteral("—"), QString::number(h.above)});
    // Wrapped in a details element, so the table starts folded under its summary.
    return QStringLiteral("<details><summary>") + Page::tr("The histogram as a table") +
           QStringLiteral("</summary>") + t.html() + QStringLiteral("</details>");
}

const char *const Style = R"(
body { font-family: "DejaVu Sans", sans-serif; margin: 1.5em; color: #1a1a1a; max-width: 1500px; }
h1 { font-size: 1.6em; } h2 { margin-top: 2em; border-bottom: 1px solid #bbb; } h3 { margin-top: 1.5em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; font-size: 0.9em; }
caption { text-align: left; font-weight: bold; padding: 0.3em 0; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #eef2f7; }
.chart { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
figure { margin: 0; } figcaption { font-weight: bold; margin-top: 0.3em; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
.meta { color: #444; } .warn { color: #a00000; font-weight: bold; }
dt { font-weight: bold; margin-top: 0.5em; } code { font-size: 0.95em; }
)";

QString yieldSection(const ReportInput &in)
{
    // Every section opens with its heading, whose id is the target of the matching navigation
    // link.
    QString html =
        QStringLiteral("<section id=\"yield\"><h2>") + Page::tr("Yield") + QStringLiteral("</h2>");
    // A failed yield query leaves only its message in the section: no tables and no chart.
    if (!in.yield.error.isEmpty())
        return html + QStringLiteral("<p class=\"warn\">") + esc(in.yield.error) +
               QStringLiteral("</p></section>");
    Table t{QStringLiteral("yield-table"),
            Page::tr("Yield per station and script"),
            {Page::tr("Station"), Page::tr("Script"), Page::tr("Units"),
             Page::tr("First-pass yield"), Page::tr("Final yield"), Page::tr("Runs per unit"),
             Page::tr("Runs"), Page::tr("Passed"), Page::tr("Failed"), Page::tr("Errors"),
             Page::tr("Aborted"), Page::tr("Interrupted")},
            {}};
    // One row per station and script; the yields and runs per unit come from YieldRow's own
    // methods, and an absent yield shows as the em dash.
    for (const YieldRow &r : in.yield.rows)
        t.rows.append({esc(r.station), esc(r.script), QString::number(r.units),
                       percent(r.firstPassYield()), percent(r.finalYield()),
                       fixed(r.runsPerUnit(), 2), QString::number(r.runs),
                       QString::number(r.passedRuns), QString::number(r.failedRuns),
                       QString::number(r.errorRuns), QString::number(r.abortedRuns),
                       QString::number(r.interruptedRuns)});
    html += t.html();

    // No test, so in none of the figures above: counted apart, with why.
    Table refused{
        QStringLiteral("refused-table"),
        Page::tr("Units refused by the interlock (not tested, in no yield)"),
        {Page::tr("Station"), Page::tr("Script"), Page::tr("Refused runs"), Page::tr("Why")},
        {}};
    // Only pairs with refused runs get a row, each listing its reasons as "reason × count", one
    // per line.
    for (const YieldRow &r : in.yield.rows) {
        if (r.refusedRuns == 0)
            continue;
        QStringList why;
        for (const Refusal &each : r.refusals)
            why.append(esc(each.reason) + QStringLiteral(" × ") + QString::number(each.count));
        refused.rows.append({esc(r.station), esc(r.script), QString::number(r.refusedRuns),
                             why.join(QStringLiteral("<br>"))});
    }
    // The refused table appears only when at least one pair has a refused run.
    if (!refused.rows.isEmpty())
        html += refused.html();

    const QString title = Page::tr("First-pass yield per day, per station and script");
    // Keyed by station and script, so each pair gets one line in the chart; QMap keeps its keys
    // sorted, so values() returns the series by station, then by script.
    QMap<std::pair<QString, QString>, DaySeries> series;
    Table days{QStringLiteral("yield-by-day"),
               title,
               {Page::tr("Day (UTC)"), Page::tr("Station"), Page::tr("Script"), Page::tr("Units"),
                Page::tr("First-pass units"), Page::tr("First-pass yield")},
               {}};
    for (const YieldRow &r : in.yieldByDay.rows) {
        // operator[] creates the series the first time a pair is seen.
        DaySeries &s = series[{r.station, r.script}];
        // The name is set again on every row of the pair, always to the same text; it goes to the
        // chart, not into the HTML, so it is not escaped here.
        s.name = r.station + QStringLiteral(" · ") + r.script;
        // A day with no first-pass yield adds no point to the line but still gets a table row,
        // with an em dash for its yield.
        if (const auto share = r.firstPassYield())
            s.points.append({QDate::fromString(r.period, Qt::ISODate), *share});
        days.rows.append({esc(r.period), esc(r.station), esc(r.script), QString::number(r.units),
                          QString::number(r.firstPassUnits), percent(r.firstPassYield())});
    }
    // The same title serves as the chart's title and as the caption of the table beside it.
    html +=
        figure(QStringLiteral("chart-yield-by-day"), title, yieldByDayChart(title, series.values()),
               Page::tr("Line chart of the first-pass yield per day; its table is beside it."),
               QStringLiteral("<details><summary>") + Page::tr("The chart as a table") +
                   QStringLiteral("</summary>") + days.html() + QStringLiteral("</details>"));
    return html + QStringLiteral("</section>");
}

// Each answer in quotes, with its note in parentheses when there is one, then its count: for
// example 'OK' (late) ×3. The entries are joined by line breaks.
QString answersSeen(const FailingStep &s)
{
    QStringList seen;
    for (const AnswerSeen &a : s.answers)
        seen.append(u'\'' + esc(a.answer) + u'\'' +
                    (a.note.isEmpty() ? QString() : QStringLiteral(" (") + esc(a.note) + u')') +
                    QStringLiteral(" ×") + QString::number(a.count));
    return seen.join(QStringLiteral("<br/>"));
}

QString paretoSection(const ReportInput &in)
{
    // The section heading is followed either by a message or by the chart and its table.
    QString html = QStringLiteral("<section id=\"pareto\"><h2>") +
                   Page::tr("The steps that do not pass") + QStringLiteral("</h2>");
    // A failed query shows only its message.
    if (!in.failing.error.isEmpty())
        return html + QStringLiteral("<p class=\"warn\">") + esc(in.failing.error) +
               QStringLiteral("</p></section>");
    QList<FailingStep> steps;
    int total = 0;
    // Keeps only steps that failed or erred at least once; total is their summed count. The order
    // of in.failing.steps is kept as given, and nothing here sorts it, so rank and the cumulative
    // share follow that order.
    for (const FailingStep &s : in.failing.steps)
        if (s.failed + s.errors > 0) {
            steps.append(s);
            total += s.failed + s.errors;
        }
    // Reached when no step failed or erred, including when there were no steps at all.
    if (steps.isEmpty())
        return html + QStringLiteral("<p>") + Page::tr("Every step passed in these runs.") +
               QStringLiteral("</p></section>");
    const QString title = Page::tr("Pareto of the steps that did not pass");
    Table t{QStringLiteral("pareto-table"),
            title,
            {Page::tr("Rank"), Page::tr("Script"), Page::tr("Line"), Page::tr("Step"),
             Page::tr("Failed"), Page::tr("Errors"), Page::tr("Not passed"), Page::tr("Share"),
             Page::tr("Cumulative share"), Page::tr("Runs"), Page::tr("Units"),
             Page::tr("Answers seen")},
            {}};
    // Each bar by its line and step; by its script too where another
    // script's bar has the same.
    QMap<QString, int> named;
    // A bar's label: line and step, for example "12: Voltage".
    const auto stepName = [](const FailingStep &s) {
        return QStringLiteral("%1: %2").arg(s.line).arg(s.step);
    };
    // Counts each label only among the charted bars, so a clash with a step past the fifteenth
    // does not lengthen a label.
    for (qsizetype i = 0; i < std::min<qsizetype>(steps.size(), ParetoBars); ++i)
        ++named[stepName(steps[i])];
    QList<ParetoBar> bars;
    int sum = 0;
    // Only the first ParetoBars steps become bars; every step gets a table row.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const FailingStep &s = steps[i];
        const int count = s.failed + s.errors;
        sum += count;
        // A label shared by two charted bars gets its script in front, as in "power:12: Voltage".
        if (i < ParetoBars)
            bars.append({named.value(stepName(s)) > 1 ? s.script + u':' + stepName(s) : stepName(s),
                         count});
        // total is above zero here, since at least one step was kept and every kept step counts at
        // least one, so the divisions are defined. With counts 6, 3 and 1, total 10: shares of 60,
        // 30 and 10 %, cumulative 60, 90 and 100 %.
        t.rows.append({QString::number(i + 1), esc(s.script), QString::number(s.line), esc(s.step),
                       QString::number(s.failed), QString::number(s.errors), QString::number(count),
                       percent(double(count) / total), percent(double(sum) / total),
                       QString::number(s.runs), QString::number(s.units), answersSeen(s)});
    }
    QString note;
    // The note that the chart is partial appears only when some steps have no bar.
    if (steps.size() > ParetoBars)
        note = QStringLiteral("<p>") +
               Page::tr("The chart shows the %1 steps that did not pass most; the table, all %2.")
                   .arg(ParetoBars)
                   .arg(steps.size()) +
               QStringLiteral("</p>");
    // ParetoSize is used for the width and height on the img, matching the taller chart that
    // paretoChart draws.
    html += figure(QStringLiteral("chart-pareto"), title, paretoChart(title, bars, total),
                   Page::tr("Bar chart of the steps that did not pass, most first, with the "
                            "cumulative share as a line; its table is beside it."),
                   note + t.html(), ParetoSize);
    return html + QStringLiteral("</section>");
}

QString limitsText(const MeasurementStats &m)
{
    // A missing limit shows as an ellipsis: a low of 1.0 with no high reads "1.0..…".
    return (m.low.isEmpty() ? QStringLiteral("…") : esc(m.low)) + QStringLiteral("..") +
           (m.high.isEmpty() ? QStringLiteral("…") : esc(m.high));
}

QString measurementsSection(const ReportInput &in)
{
    QString html = QStringLiteral("<section id=\"measurements\"><h2>") +
                   Page::tr("Measurements against their limits") + QStringLiteral("</h2>");
    // One entry per measurement step; each gives a summary row and a histogram with its own
    // figure.
    const QList<MeasurementStats> &all = in.figures.measurements;
    // With no measurement steps there is neither a table nor a chart.
    if (all.isEmpty())
        return html + QStringLiteral("<p>") + Page::tr("No measurement steps in these runs.") +
               QStringLiteral("</p></section>");
    Table summary{QStringLiteral("measurement-table"),
                  Page::tr("Every measurement step"),
                  {Page::tr("Script"), Page::tr("Line"), Page::tr("Step"), Page::tr("Limits"),
                   Page::tr("Unit"), Page::tr("n"), Page::tr("Mean"),
                   Page::tr("Standard deviation"), Page::tr("Minimum"), Page::tr("Maximum"),
                   Page::tr("Below low"), Page::tr("Above high"), Page::tr("Cp"), Page::tr("Cpk"),
                   Page::tr("Clusters at")},
                  {}};
    QString charts;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const MeasurementStats &m = all[i];
        // clusteredAt() is empty when the values do not cluster; "low" names the low limit, and
        // any other value is taken as the high one.
        const QString cluster = m.clusteredAt().isEmpty()
                                    ? QString()
                                    : (m.clusteredAt() == u"low" ? Page::tr("the low limit")
                                                                 : Page::tr("the high limit"));
        // Collected in an array and turned into a list, in the same order as the summary's
        // headers.
        const QString cells[] = {esc(m.script),
                                 QString::number(m.line),
                                 esc(m.step),
                                 limitsText(m),
                                 esc(m.unit),
                                 QString::number(m.n),
                                 measured(m.mean),
                                 measured(m.deviation),
                                 measured(m.minimum),
                                 measured(m.maximum),
                                 QString::number(m.belowLow),
                                 QString::number(m.aboveHigh),
                                 fixed(m.cp(), 2),
                                 fixed(m.cpk(), 2),
                                 cluster};
        summary.rows.append(QStringList(std::begin(cells), std::end(cells)));
        // An empty unit turns into the "as answered" label for the chart's axis.
        const QString unit = m.unit.isEmpty() ? Page::tr("as answered") : m.unit;
        // Kept unescaped for the chart, which draws it as text; it is escaped with toHtmlEscaped
        // wherever it goes into the HTML. shownText alone is applied here, not esc.
        const QString title =
            Page::tr("%1, line %2: %3")
                .arg(shownText(m.script), QString::number(m.line), shownText(m.step));
        QString text =
            QStringLiteral("<p>") +
            Page::tr("n %1, mean %2, standard deviation %3, Cp %4, Cpk %5.")
                .arg(m.n)
                .arg(measured(m.mean), measured(m.deviation), fixed(m.cp(), 2), fixed(m.cpk(), 2));
        // Counts outside the histogram's range are stated, since its bars leave them out.
        if (m.histogram.below + m.histogram.above > 0)
            text += u' ' + Page::tr("Off the chart: %1 below it, %2 above it.")
                               .arg(m.histogram.below)
                               .arg(m.histogram.above);
        if (!cluster.isEmpty())
            text += QStringLiteral(" <span class=\"warn\">") +
                    Page::tr("Its values cluster at %1.").arg(cluster) + QStringLiteral("</span>");
        // Ids are numbered from 1 by position in the list, so each figure and bins table has a
        // distinct id on the page.
        text += QStringLiteral("</p>") + binsTable(QStringLiteral("measurement-%1-bins").arg(i + 1),
                                                   title.toHtmlEscaped(), m.histogram);
        charts += QStringLiteral("<h3>") + title.toHtmlEscaped() +
                  (cluster.isEmpty()
                       ? QString()
                       : QStringLiteral(" <span class=\"warn\">") +
                             Page::tr("clusters at %1").arg(cluster) + QStringLiteral("</span>")) +
                  QStringLiteral("</h3>") +
                  figure(QStringLiteral("chart-measurement-%1").arg(i + 1), title.toHtmlEscaped(),
                         histogramChart(title, Page::tr("Value (%1)").arg(shownText(unit)),
                                        Page::tr("Values (count)"), m.histogram, m.lowLimit(),
                                        m.highLimit()),
                         Page::tr("Histogram of the values with the limits drawn; its figures are "
                                  "beside it."),
                         text);
    }
    // The summary table comes first, then every step's chart in the same order as its rows.
    html += summary.html();
    html += charts;
    return html + QStringLiteral("</section>");
}

QString timesSection(const ReportInput &in)
{
    QString html = QStringLiteral("<section id=\"test-times\"><h2>") +
                   Page::tr("Test time per unit") + QStringLiteral("</h2>");
    // One entry per script, each with its own histogram.
    const QList<TestTimes> &all = in.figures.testTimes;
    // With no entries the section says only that there were no runs.
    if (all.isEmpty())
        return html + QStringLiteral("<p>") + Page::tr("No runs.") +
               QStringLiteral("</p></section>");
    Table summary{QStringLiteral("test-time-table"),
                  Page::tr("Test time per unit, per script"),
                  {Page::tr("Script"), Page::tr("Units"), Page::tr("Mean (s)"),
                   Page::tr("Minimum (s)"), Page::tr("Maximum (s)")},
                  {}};
    QString charts;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const TestTimes &t = all[i];
        // Times are in seconds to one decimal.
        summary.rows.append({esc(t.script), QString::number(t.units), fixed(t.mean, 1),
                             fixed(t.minimum, 1), fixed(t.maximum, 1)});
        // Escaped once here, for the figure's caption and the bins table's caption; the chart gets
        // the same text unescaped.
        const QString title =
            Page::tr("Test time per unit of %1").arg(shownText(t.script)).toHtmlEscaped();
        // No limits are drawn, and fromZero starts the axis at zero, since these are times.
        charts +=
            figure(QStringLiteral("chart-test-time-%1").arg(i + 1), title,
                   histogramChart(Page::tr("Test time per unit of %1").arg(shownText(t.script)),
                                  Page::tr("Test time per unit (s)"), Page::tr("Units (count)"),
                                  t.histogram, std::nullopt, std::nullopt, true),
                   Page::tr("Histogram of the test time per unit; its table is beside it."),
                   binsTable(QStringLiteral("test-time-%1-bins").arg(i + 1), title, t.histogram));
    }
    return html + summary.html() + charts + QStringLiteral("</section>");
}

QString neverPassedSection(const ReportInput &in)
{
    const ReportFigures &f = in.figures;
    QString html = QStringLiteral("<section id=\"never-passed\"><h2>") +
                   Page::tr("Units that never passed") + QStringLiteral("</h2>");
    // The early return depends on the count, not on the listed units, so a zero count shows the
    // all-passed sentence even if the list has entries.
    if (f.neverPassedUnits == 0)
        return html + QStringLiteral("<p>") + Page::tr("Every unit passed.") +
               QStringLiteral("</p></section>");
    Table t{QStringLiteral("never-passed-table"),
            Page::tr("Units none of whose runs of a script passed"),
            {Page::tr("Serial"), Page::tr("Script"), Page::tr("Runs"), Page::tr("Last run (UTC)"),
             Page::tr("Last result"), Page::tr("Last station")},
            {}};
    for (const NeverPassed &u : f.neverPassed)
        t.rows.append({esc(u.serial), esc(u.script), QString::number(u.runs), esc(u.lastStarted),
                       esc(u.lastResult), esc(u.lastStation)});
    // When the count is larger than the list, the text says how many are listed; otherwise it
    // gives the count alone.
    const QString count = f.neverPassedUnits > f.neverPassed.size()
                              ? Page::tr("%1 in all; the %2 tested last are listed.")
                                    .arg(f.neverPassedUnits)
                                    .arg(f.neverPassed.size())
                              : Page::tr("%1 in all.").arg(f.neverPassedUnits);
    return html + QStringLiteral("<p>") + count + QStringLiteral("</p>") + t.html() +
           QStringLiteral("</section>");
}

// Translated whole: a definition reads as a paragraph, not as pieces.
QString definitions()
{
    // The markup is inside the translatable string, so a translation must keep its dt and dd tags;
    // the caller puts the whole text inside a dl.
    return Page::tr(
        R"(<dt>Units, first-pass yield, final yield</dt><dd>A unit passes a run that is complete and whose every step passed.
The first-pass yield is the share of units whose first counted run passed; the final yield, of those whose last
counted run passed.</dd>
<dt>Mean and standard deviation</dt><dd>Of the n values of a measurement step:
x̄ = Σx / n, s = √(Σ(x − x̄)² / (n − 1)).</dd>
<dt>Cp</dt><dd>Cp = (HIGH − LOW) / 6s: the tolerance against the spread. Only with both limits.</dd>
<dt>Cpk</dt><dd>Cpk = min(HIGH − x̄, x̄ − LOW) / 3s: the same from the nearer limit. With one limit, only
that side: (HIGH − x̄) / 3s or (x̄ − LOW) / 3s. Neither is given without a spread (fewer than two values, or
all alike).</dd>
<dt>Clusters at a limit</dt><dd>A step of ten values or more, with both limits, a quarter or more of whose
values lie within a tenth of the tolerance (HIGH − LOW) of one limit, on either side of it.</dd>
<dt>Test time per unit</dt><dd>The time from start to end of each of a unit's runs of a script, retests
and interrupted runs included, added up: what the station spent on the unit.</dd>
<dt>Histograms</dt><dd>About twenty bins of a round width (1, 2, 2.5 or 5 times a power of ten), their
edges multiples of it, every tick an edge and a step's limits on edges where they can be. A value on an edge
is in the bin above it; one on the high limit, which passes, in the bin below it, as one on the last bin's
upper edge. A step with both limits: from LOW − T/4 to HIGH + T/4 (T = HIGH − LOW) rounded out to whole bins,
values beyond counted apart; any other: from the least to the greatest of the values and the limit; test
times: the same, on an axis from zero.</dd>)");
}

} // namespace

QByteArray reportHtml(const ReportInput &in)
{
    // The title is used in both the head's title and the h1.
    const QString title = Page::tr("Zentu records report");
    // The lang attribute comes from languageTag, so it matches the translation installed last. The
    // policy blocks every fetch and script: styles only inline, images only from data: URIs.
    QString html =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\"><head><meta charset=\"utf-8\"/>"
                       // Nothing may load from anywhere: the page is whole by itself.
                       "<meta http-equiv=\"Content-Security-Policy\" "
                       "content=\"default-src 'none'; style-src 'unsafe-inline'; "
                       "img-src data:\"/><meta name=\"viewport\" "
                       "content=\"width=device-width, initial-scale=1\"/><title>")
            .arg(languageTag()) +
        title + QStringLiteral("</title><style>");
    // The style sheet is embedded as UTF-8 text, so the page needs no separate file.
    html += QString::fromUtf8(Style) + QStringLiteral("</style></head><body>");
    // With no filters the runs counted are "all"; otherwise the filters are joined by spaces and
    // escaped. Unless --include-simulated is among them, ", on a device only" is appended, since
    // simulated runs are then left out.
    const QString counted = (in.filter.isEmpty() ? Page::tr("all") : esc(in.filter.join(u' '))) +
                            (in.filter.contains(QStringLiteral("--include-simulated"))
                                 ? QString()
                                 : Page::tr(", on a device only"));
    // The generation time is turned into UTC and shown to the minute.
    html += QStringLiteral("<h1>") + title + QStringLiteral("</h1><p class=\"meta\">") +
            Page::tr("Records: %1. Runs counted: %2. Made %3 UTC.")
                .arg(esc(in.source), counted,
                     esc(in.generated.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")))) +
            QStringLiteral("</p>");
    // A line rehearsed on simulators would otherwise read as one with no runs.
    if (in.simulatedLeftOut > 0)
        html += QStringLiteral("<p class=\"warn\" id=\"left-out\">") +
                Page::tr("%1 run(s) on a simulator or a replay left out: %2 counts them.")
                    .arg(in.simulatedLeftOut)
                    .arg(QStringLiteral("<code>--include-simulated</code>")) +
                QStringLiteral("</p>");
    // An error from the figures query is shown at the top of the page, but every section is still
    // written.
    if (!in.figures.error.isEmpty())
        html +=
            QStringLiteral("<p class=\"warn\">") + esc(in.figures.error) + QStringLiteral("</p>");
    // Each id must match the id of a section written below, the last being the definitions.
    const std::pair<const char *, QString> links[] = {
        {"yield", Page::tr("Yield")},
        {"pareto", Page::tr("Steps that do not pass")},
        {"measurements", Page::tr("Measurements")},
        {"test-times", Page::tr("Test time")},
        {"never-passed", Page::tr("Units that never passed")},
        {"definitions", Page::tr("Definitions")}};
    QStringList nav;
    for (const auto &[id, text] : links)
        nav.append(QStringLiteral("<a href=\"#%1\">%2</a>").arg(QLatin1String(id), text));
    // The links are joined by a middle dot.
    html += QStringLiteral("<nav>") + nav.join(QStringLiteral(" · ")) + QStringLiteral("</nav>");
    // A section at a time: a sum of them would copy the page over at each part.
    for (QString (*section)(const ReportInput &) :
         {yieldSection, paretoSection, measurementsSection, timesSection, neverPassedSection})
        html += section(in);
    // The definitions come last, after every section, and the document ends with a newline.
    html += QStringLiteral("<section id=\"definitions\"><h2>") + Page::tr("What the figures are") +
            QStringLiteral("</h2><dl>") + definitions() + QStringLiteral("</dl></section>") +
            QStringLiteral("</body></html>\n");
    // Encoded as UTF-8, matching the charset declared in the head.
    return html.toUtf8();
}
