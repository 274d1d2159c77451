#include "QueryCommands.h"

#include "FrontEnd.h"

#include "Central.h"
#include "Options.h"
#include "Queries.h"
#include "ShownText.h"
#include "Yield.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>
#include <sys/ioctl.h>
#include <tuple>
#include <unistd.h>

namespace {

enum class Format { Table, Csv, Json };

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int fail(const QString &text)
{
    std::fprintf(stderr, "zentu-run: %s\n", qPrintable(shownLine(text)));
    return 2;
}

// RFC 4180 has no escapes, and CSV is read on terminals and in spreadsheets,
// where a raw control acts: each is written as the table writes it (\t, \n,
// \r, \xHH, '\' doubled), the line trace's escapes, so every byte comes back.
QString csvField(const QString &text)
{
    const QString shown = shownText(text);
    if (!shown.contains(u',') && !shown.contains(u'"'))
        return shown;
    return u'"' + QString(shown).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

// The terminal's columns, or none when standard output is no terminal.
int terminalWidth()
{
    winsize size = {};
    if (!::isatty(STDOUT_FILENO) || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

QString cut(const QString &text, qsizetype width)
{
    return text.size() <= width ? text : text.left(std::max<qsizetype>(width - 1, 0)) + u'…';
}

// A cell: its text for the table and CSV, and for JSON a value of its own
// (a number, an array of objects) when it has one.
struct Cell
{
    Cell(const QString &text) : text(text), json(text) {}
    Cell(const char *text) : Cell(QString::fromUtf8(text)) {}
    Cell(int number) : text(QString::number(number)), json(number) {}
    Cell(const QString &text, const QJsonValue &json) : text(text), json(json) {}

    QString text;
    QJsonValue json;
};

// Every row a list of cells under headers, which JSON takes as keys.
struct Table
{
    QStringList headers;
    QList<QList<Cell>> rows;

    void write(Format format) const
    {
        if (format == Format::Json) {
            QJsonArray all;
            for (const auto &row : rows) {
                QJsonObject o;
                for (qsizetype i = 0; i < headers.size(); ++i)
                    o.insert(headers[i], row[i].json);
                all.append(o);
            }
            print(escapedJson(QJsonDocument(all).toJson(QJsonDocument::Indented)));
            return;
        }
        if (format == Format::Csv) {
            print(headers.join(u',') + u'\n');
            for (const auto &row : rows) {
                QStringList line;
                for (const Cell &c : row)
                    line.append(csvField(c.text));
                print(line.join(u',') + u'\n');
            }
            return;
        }
        QList<QStringList> shown{headers};
        for (const auto &row : rows) {
            QStringList cells;
            for (const Cell &c : row)
                cells.append(shownText(c.text));
            shown.append(cells);
        }
        QList<qsizetype> widths(headers.size(), 0);
        for (const QStringList &cells : shown)
            for (qsizetype i = 0; i < cells.size(); ++i)
                widths[i] = std::max(widths[i], cells[i].size());
        QList<qsizetype> headerWidths;
        for (const QString &h : headers)
            headerWidths.append(h.size());
        // Headers stay whole as long as they can.
        fit(widths, headerWidths, terminalWidth());
        fit(widths, QList<qsizetype>(widths.size(), 2), terminalWidth());
        QString text;
        for (const QStringList &cells : shown) {
            QString line;
            for (qsizetype i = 0; i < cells.size(); ++i) {
                const QString c = cut(cells[i], widths[i]);
                line += i + 1 == cells.size() ? c : c.leftJustified(widths[i] + 2);
            }
            text += line + u'\n';
        }
        print(text);
    }

    // The widest column above its floor narrowed first, a character at a
    // time, until the table fits in width (0: no terminal, no limit) or
    // every column is down to its floor.
    static void fit(QList<qsizetype> &widths, const QList<qsizetype> &floors, int width)
    {
        if (width <= 0 || widths.isEmpty())
            return;
        qsizetype total = 2 * (widths.size() - 1);
        for (const qsizetype w : widths)
            total += w;
        while (total > width) {
            qsizetype widest = -1;
            for (qsizetype i = 0; i < widths.size(); ++i)
                if (widths[i] > floors[i] && (widest < 0 || widths[i] > widths[widest]))
                    widest = i;
            if (widest < 0)
                return;
            --widths[widest];
            --total;
        }
    }
};

// Device text is joined, never given to arg(): an answer "%1" stays "%1".
QString quoted(const QString &answer)
{
    return u'\'' + answer + u'\'';
}

// A measured answer in its unit: "'4' dB".
QString withUnit(const QString &answer, const QString &unit)
{
    return unit.isEmpty() ? quoted(answer) : quoted(answer) + u' ' + unit;
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// A listed step as one line of text: where it was, what it answered and why
// that was not a pass, or the attempt it passed on.
QString stepText(const FailedStep &s, bool repeated)
{
    QString text = QString::number(s.line);
    if (repeated)
        text += QStringLiteral(", repetition ") + QString::number(s.repetition);
    text += QStringLiteral(": ") + s.step;
    if (s.retested())
        return text + QStringLiteral(": passed on attempt ") + QString::number(s.attempts);
    text += (s.outcome == u"error" ? QStringLiteral(" error ") : QStringLiteral(" -> ")) +
            withUnit(s.answer, s.value ? s.unit : QString());
    if (!s.note.isEmpty())
        text += QStringLiteral(" (") + s.note + u')';
    return text;
}

QJsonObject stepJson(const FailedStep &s)
{
    return {{"line", s.line},
            {"repetition", s.repetition},
            {"step", s.step},
            {"outcome", s.outcome},
            {"answer", s.answer},
            {"note", s.note},
            {"value", s.value ? QJsonValue(*s.value) : QJsonValue()},
            {"low", textOrNull(s.low)},
            {"high", textOrNull(s.high)},
            {"unit", textOrNull(s.unit)},
            {"attempts", s.attempts}};
}

int history(const RecordsSource &source, Format format, const QString &serial,
            const RunFilter &filter)
{
    const RunRows found = unitHistory(source, serial, filter);
    if (!found.error.isEmpty())
        return fail(found.error);
    Table table{{"started", "result", "status", "line", "station", "port", "firmware", "operator",
                 "script", "failing", "reason", "run"},
                {}};
    for (const RunRow &r : found.runs) {
        QStringList why;
        QJsonArray steps;
        for (const FailedStep &s : r.failing) {
            why.append(stepText(s, r.repetitions > 1));
            steps.append(stepJson(s));
        }
        // A run cut short says why: a port that would not open, a line gone dead.
        const QString reason = r.status == u"aborted" ? r.reason : QString();
        table.rows.append({r.startedAt, r.result, r.status, r.line, r.station, r.port, r.firmware,
                           r.operatorName, r.script, Cell(why.join(QStringLiteral("; ")), steps),
                           reason, r.runId});
    }
    if (found.runs.isEmpty() && format == Format::Table) {
        std::fprintf(stderr, "zentu-run: no runs of %s\n", qPrintable(shownText(serial)));
        return 1;
    }
    table.write(format);
    return 0;
}

int failures(const RecordsSource &source, Format format, const RunFilter &filter)
{
    const StepFailures found = failingSteps(source, filter);
    if (!found.error.isEmpty())
        return fail(found.error);
    Table table{{"script", "line", "step", "failed_steps", "error_steps", "retested_steps", "runs",
                 "units", "answers"},
                {}};
    for (const FailingStep &s : found.steps) {
        QStringList shown;
        QJsonArray answers;
        for (const AnswerSeen &a : s.answers) {
            shown.append(withUnit(a.answer, a.unit) +
                         (a.note.isEmpty() ? QString() : QStringLiteral(" (") + a.note + u')') +
                         QStringLiteral(" x") + QString::number(a.count));
            answers.append(QJsonObject{{"answer", a.answer},
                                       {"unit", textOrNull(a.unit)},
                                       {"note", a.note},
                                       {"count", a.count}});
        }
        table.rows.append({s.script, s.line, s.step, s.failed, s.errors, s.retested, s.runs,
                           s.units, Cell(shown.join(QStringLiteral("; ")), answers)});
    }
    table.write(format);
    return 0;
}

int runs(const RecordsSource &source, Format format, const RunFilter &filter, int limit)
{
    const RunRows found = latestRuns(source, filter, limit);
    if (!found.error.isEmpty())
        return fail(found.error);
    Table table{{"started", "serial", "result", "status", "line", "station", "port", "script",
                 "steps", "failed", "errors", "retested", "reason", "run"},
                {}};
    for (const RunRow &r : found.runs)
        table.rows.append({r.startedAt, r.serial, r.result, r.status, r.line, r.station, r.port,
                           r.script, r.steps, r.failed, r.errors, r.retested,
                           r.status == u"aborted" ? r.reason : QString(), r.runId});
    if (found.runs.isEmpty() && format == Format::Table) {
        std::fprintf(stderr, "zentu-run: no runs\n");
        return 1;
    }
    table.write(format);
    return 0;
}

// A share as the table shows it, a percent; CSV and JSON keep the fraction.
Cell shareCell(std::optional<double> share, Format format, bool percent = true)
{
    if (!share)
        return Cell(format == Format::Table ? QStringLiteral("-") : QString(), QJsonValue());
    const QString text = format == Format::Table
                             ? (percent ? QString::number(100 * *share, 'f', 1) + u'%'
                                        : QString::number(*share, 'f', 2))
                             : QString::number(*share, 'g', QLocale::FloatingPointShortest);
    return Cell(text, *share);
}

int yield(const RecordsSource &source, Format format, const RunFilter &filter, YieldPeriod by)
{
    const YieldRows found = lineYield(source, filter, by);
    if (!found.error.isEmpty())
        return fail(found.error);
    Table table{{"station", "script"}, {}};
    if (by != YieldPeriod::Whole)
        table.headers.append(by == YieldPeriod::Day ? "day" : "week");
    table.headers += QStringList{
        "units",        "first_pass_units", "first_pass_yield", "final_pass_units", "final_yield",
        "runs",         "runs_per_unit",    "passed_runs",      "failed_runs",      "error_runs",
        "aborted_runs", "interrupted_runs", "refused_runs",     "refusals"};
    for (const YieldRow &r : found.rows) {
        // Apart from the figures: why the interlock turned units away.
        QStringList said;
        QJsonArray refusals;
        for (const Refusal &why : r.refusals) {
            said.append(QStringLiteral("%1 x%2").arg(why.reason).arg(why.count));
            refusals.append(QJsonObject{{"reason", why.reason}, {"count", why.count}});
        }
        QList<Cell> row{r.station, r.script};
        if (by != YieldPeriod::Whole)
            row.append(r.period);
        row += QList<Cell>{r.units,
                           r.firstPassUnits,
                           shareCell(r.firstPassYield(), format),
                           r.finalPassUnits,
                           shareCell(r.finalYield(), format),
                           r.runs,
                           shareCell(r.runsPerUnit(), format, false),
                           r.passedRuns,
                           r.failedRuns,
                           r.errorRuns,
                           r.abortedRuns,
                           r.interruptedRuns,
                           r.refusedRuns,
                           Cell(said.join(QStringLiteral("; ")), refusals)};
        table.rows.append(row);
    }
    if (found.rows.isEmpty() && format == Format::Table) {
        // A line rehearsed on simulators would otherwise read as having no runs at all.
        std::fprintf(stderr, filter.includeSimulated
                                 ? "zentu-run: no runs\n"
                                 : "zentu-run: no runs on a device (--include-simulated counts "
                                   "those on a simulator or a replay)\n");
        return 1;
    }
    table.write(format);
    return 0;
}

// An ISO 8601 date, or date and time, in UTC unless it names its own zone
// (Z, +02:00): never the machine's zone, as every time in the records is UTC.
// A day alone is its first moment, or with end its last.
std::optional<QDateTime> timeBound(const QString &text, bool end)
{
    // Qt::ISODate would take the date of a date and time as well.
    if (const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd")); day.isValid())
        return (end ? day.addDays(1) : day).startOfDay(Qt::UTC);
    // Read with a Z first: a time without a zone is never taken as local,
    // not even for the moment a local gap would shift it.
    QDateTime when = QDateTime::fromString(text + u'Z', Qt::ISODateWithMs);
    if (!when.isValid()) {
        when = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!when.isValid() || when.timeSpec() == Qt::LocalTime)
            return std::nullopt;
    }
    // The records keep milliseconds: a time named is counted with the runs it holds.
    return end ? when.addMSecs(1) : when;
}

// In the order the help lists them.
const QList<std::pair<QString, QString>> Usages{
    {"history", "zentu-run history SERIAL [options]"},
    {"failures", "zentu-run failures [options]"},
    {"runs", "zentu-run runs [options]"},
    {"yield", "zentu-run yield [options]"},
    {"report", "zentu-run report --html FILE [options]"},
};

QString usageOf(const QString &command)
{
    for (const auto &[name, usage] : Usages)
        if (name == command)
            return usage;
    return {};
}

const QMap<QString, QString> Descriptions{
    {"history", "Lists every run of the unit SERIAL, newest first, with the steps that did not "
                "pass\nat first."},
    {"failures", "Lists the steps that fail most, with the answers they gave."},
    {"runs", "Lists the latest runs of the station, or of the line on a server, newest first."},
    {"yield", "Counts the units tested and how many passed, at first and at last, per station\n"
              "and script, and per day or week with --by."},
    {"report", "Writes the records' report: yield, the steps that fail most, every measurement "
               "against\nits limits, test times and the units that never passed, as one HTML "
               "file."},
};

// The command's usage error, and where its help is.
int usage(const QString &command, const QString &text)
{
    fail(text);
    std::fprintf(stderr, "Try 'zentu-run %s --help'.\n", qPrintable(command));
    return 2;
}

} // namespace

bool isQueryCommand(const QString &word)
{
    return !usageOf(word).isEmpty();
}

QString queryUsages()
{
    QString text;
    for (const auto &[name, usage] : Usages)
        text += QStringLiteral("       ") + usage + u'\n';
    return text + QStringLiteral("       zentu-run history|failures|runs|yield|report --help\n");
}

int runQuery(const QStringList &arguments, const ReportWriter &writeReport)
{
    const QString command = arguments.value(1);
    QCommandLineParser parser;
    const QCommandLineOption db{"db",
                                "Reads the SQLite FILE, or the PostgreSQL server at URI "
                                "(default: ~/.local/share/zentu-run/records.db).",
                                "FILE|URI"};
    const QCommandLineOption csv{"csv", "Writes CSV."};
    const QCommandLineOption json{"json", "Writes JSON."};
    const QCommandLineOption station{"station", "Counts the runs of station NAME only.", "NAME"};
    const QCommandLineOption script{
        "script", "Counts the runs of SCRIPT only: its file name, or a prefix of its SHA-256.",
        "SCRIPT"};
    const QCommandLineOption since{
        "since", "Counts the runs started from DATE on (ISO 8601, UTC unless it names a zone).",
        "DATE"};
    const QCommandLineOption until{
        "until", "Counts the runs started up to DATE (a day: through its end).", "DATE"};
    const QCommandLineOption result{
        "result", "Counts the runs that came to RESULT only: pass, fail, error or incomplete.",
        "RESULT"};
    const QCommandLineOption limit{"limit", "Lists at most N runs (default: 20).", "N"};
    const QCommandLineOption by{"by",
                                "Counts each day, or each ISO week, apart (UTC); a unit counts in "
                                "that of its first run.",
                                "day|week"};
    const QCommandLineOption simulated{
        "include-simulated", "Counts runs on a simulator or a replay too (docs/records.md)."};
    const QCommandLineOption html{"html", "Writes the report to FILE.", "FILE"};
    const QCommandLineOption help{"help", "Shows this help."};
    const bool isYield = command == u"yield";
    const bool report = command == u"report";
    // The yield is over every run a unit had: a result chosen would bias it.
    if (report)
        parser.addOptions({html, db, station, script, since, until});
    else
        parser.addOptions({db, csv, json, station, script, since, until});
    if (isYield)
        parser.addOption(by);
    else if (!report)
        parser.addOption(result);
    if (command == u"runs")
        parser.addOption(limit);
    if (command == u"failures" || isYield || report)
        parser.addOption(simulated);
    parser.addOption(help);
    if (command == u"history")
        parser.addPositionalArgument("SERIAL", "The unit's serial number.");
    parser.setApplicationDescription(Descriptions.value(command));
    if (!parser.parse(arguments.mid(1)))
        return usage(command, usageError(parser));
    if (parser.isSet(help)) {
        // Qt's first line names the program from an application object we have not.
        QString text = parser.helpText();
        if (!text.endsWith(u'\n'))
            text += u'\n';
        print(QStringLiteral("Usage: ") + usageOf(command) + u'\n' +
              text.mid(text.indexOf(u'\n') + 1));
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != (command == u"history" ? 1 : 0))
        return usage(command, QStringLiteral("usage: ") + usageOf(command));

    RecordsSource source;
    // An empty value is a launcher's unset variable, not the default file.
    QList<const QCommandLineOption *> valued{&db, &station, &script, &since, &until};
    if (isYield)
        valued.append(&by);
    else if (!report)
        valued.append(&result);
    if (command == u"runs")
        valued.append(&limit);
    if (report)
        valued.append(&html);
    for (const QCommandLineOption *o : valued)
        if (parser.isSet(*o) && parser.value(*o).isEmpty())
            return usage(command, QStringLiteral("--") + o->names().first() +
                                      QStringLiteral(" needs a value"));
    const QString where = parser.isSet(db) ? parser.value(db) : defaultLocalDatabase();
    if (isCentralUri(where)) {
        if (const QString why = checkCentralUri(where); !why.isEmpty())
            return fail(QStringLiteral("--db: ") + why);
        source.central = where;
    } else {
        source.file = where;
    }
    if (!report && parser.isSet(csv) && parser.isSet(json))
        return usage(command, QStringLiteral("--csv or --json, not both"));
    const Format format = report               ? Format::Table
                          : parser.isSet(csv)  ? Format::Csv
                          : parser.isSet(json) ? Format::Json
                                               : Format::Table;

    RunFilter filter;
    filter.station = parser.value(station);
    filter.script = parser.value(script);
    for (const auto &[option, end, into] :
         {std::tuple{&since, false, &filter.since}, std::tuple{&until, true, &filter.until}}) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<QDateTime> when = timeBound(parser.value(*option), end);
        if (!when)
            return usage(command, QStringLiteral("--") + option->names().first() +
                                      QStringLiteral(" needs a date such as 2026-12-01, not '") +
                                      shownText(parser.value(*option)) + u'\'');
        *into = *when;
    }
    if (!isYield && !report)
        filter.result = parser.value(result);
    // Lists of runs name each run's line; counts leave the simulated out unless asked.
    filter.includeSimulated =
        (command == u"failures" || isYield || report) && parser.isSet(simulated);
    if (!filter.result.isEmpty() && !runResults().contains(filter.result))
        return usage(command,
                     QStringLiteral("--result takes pass, fail, error or incomplete, not '") +
                         shownText(filter.result) + u'\'');

    if (isYield) {
        const QString period = parser.value(by);
        if (!period.isEmpty() && period != u"day" && period != u"week")
            return usage(command, QStringLiteral("--by takes day or week, not '") +
                                      shownText(period) + u'\'');
        return yield(source, format, filter,
                     period == u"day"    ? YieldPeriod::Day
                     : period == u"week" ? YieldPeriod::Week
                                         : YieldPeriod::Whole);
    }
    if (report) {
        if (!parser.isSet(html))
            return usage(command, QStringLiteral("--html FILE is required"));
        if (!writeReport)
            return fail(QStringLiteral("the report cannot be written here"));
        const QString why = writeReport(source, filter, parser.value(html));
        return why.isEmpty() ? 0 : fail(why);
    }
    if (command == u"history")
        return history(source, format, positional.first(), filter);
    if (command == u"failures")
        return failures(source, format, filter);
    int most = 20;
    if (parser.isSet(limit)) {
        bool ok = false;
        most = parser.value(limit).toInt(&ok);
        if (!ok || most < 1)
            return usage(command, QStringLiteral("--limit needs a whole number from 1, not '") +
                                      shownText(parser.value(limit)) + u'\'');
    }
    return runs(source, format, filter, most);
}
