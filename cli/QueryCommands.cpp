#include "QueryCommands.h"

#include "front/FrontEnd.h"

#include "QueryOutput.h"
#include "Usage.h"
#include "language/Language.h"
#include "model/ShownText.h"
#include "records/Central.h"
#include "records/Queries.h"
#include "records/Yield.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <optional>
#include <tuple>

namespace {

// What the queries say to a person, under one context for the translation.
struct Said
{
    Q_DECLARE_TR_FUNCTIONS(Queries)
};

// The words --result takes, as a sentence lists them: "a, b or c".
QString resultWords()
{
    QStringList words = runResults();
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// Records' errors may hold a server's lines and controls: one line, shown.
int fail(const QString &text)
{
    printError(shownLine(text));
    return UsageError;
}

// What a count left out, said beside its table, whatever the format: a line
// rehearsed on simulators would otherwise read as having no runs at all.
// Empty, or why the records could not say.
QString sayLeftOut(const RecordsSource &source, const RunFilter &filter, bool none)
{
    const LeftOutRuns left = leftOutRuns(source, filter);
    if (!left.error.isEmpty())
        return left.error;
    if (left.simulated > 0)
        printError(Said::tr("%1 run(s) on a simulator or a replay left out "
                            "(--include-simulated counts them)")
                       .arg(left.simulated));
    else if (none)
        printError(filter.includeSimulated ? Said::tr("no runs")
                                           : Said::tr("no runs on a device (--include-simulated "
                                                      "counts those on a simulator or a replay)"));
    return {};
}

// The table on standard output: its exit status.
int written(const Table &table, Format format)
{
    const QString why = table.write(format);
    return why.isEmpty() ? 0 : fail(QStringLiteral("standard output: ") + why);
}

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
    text += (outcomeFromName(s.outcome) == StepOutcome::Error ? QStringLiteral(" error ")
                                                              : QStringLiteral(" -> ")) +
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
        const QString reason =
            statusFromName(r.status) == RunStatus::Aborted ? r.reason : QString();
        table.rows.append({r.startedAt, r.result, r.status, r.line, r.station, r.port, r.firmware,
                           r.operatorName, r.script, Cell(why.join(QStringLiteral("; ")), steps),
                           reason, r.runId});
    }
    if (found.runs.isEmpty() && format == Format::Table) {
        printError(Said::tr("no runs of %1").arg(shownText(serial)));
        return 1;
    }
    return written(table, format);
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
    if (const int status = written(table, format); status != 0)
        return status;
    const QString why = sayLeftOut(source, filter, false);
    return why.isEmpty() ? 0 : fail(why);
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
                           statusFromName(r.status) == RunStatus::Aborted ? r.reason : QString(),
                           r.runId});
    if (found.runs.isEmpty() && format == Format::Table) {
        printError(Said::tr("no runs"));
        return 1;
    }
    if (const int status = written(table, format); status != 0)
        return status;
    if (found.runs.size() == limit)
        printError(Said::tr("the latest %1 run(s) listed; older ones left out (--limit N "
                            "lists more)")
                       .arg(limit));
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
        const QString why = sayLeftOut(source, filter, true);
        return why.isEmpty() ? 1 : fail(why);
    }
    if (const int status = written(table, format); status != 0)
        return status;
    const QString why = sayLeftOut(source, filter, false);
    return why.isEmpty() ? 0 : fail(why);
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
int commandUsage(const QString &command, const QString &text)
{
    return ::usage(shownLine(text), command);
}

// A query command's options, each where its help lists it: only those the
// command takes are added.
struct QueryParser
{
    explicit QueryParser(const QString &name);

    const QString command;
    const bool isYield = command == u"yield";
    const bool report = command == u"report";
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
        "result",
        QStringLiteral("Counts the runs that came to RESULT only: %1.").arg(resultWords()),
        "RESULT"};
    const QCommandLineOption limit{"limit", "Lists at most N runs (default: 20).", "N"};
    const QCommandLineOption by{"by",
                                "Counts each day, or each ISO week, apart (UTC); a unit counts in "
                                "that of its first run.",
                                "day|week"};
    const QCommandLineOption simulated{
        "include-simulated", "Counts runs on a simulator or a replay too (docs/records.md)."};
    const QCommandLineOption html{"html", "Writes the report to FILE.", "FILE"};
    const QCommandLineOption lang{"lang",
                                  "Writes the tables and messages in pt_BR (Brazilian Portuguese) "
                                  "or en (English); default: by the locale (LC_ALL, LC_MESSAGES, "
                                  "LANG starting with pt: pt_BR; else en).",
                                  "pt_BR|en"};
    const QCommandLineOption help{"help", "Shows this help."};

    // Lists of runs name each run's line; counts leave the simulated out unless asked.
    bool counts() const { return command == u"failures" || isYield || report; }
    // The options given a value: an empty one is a launcher's unset variable,
    // not the default file.
    QList<const QCommandLineOption *> valued() const;
    // What a usage error ends the command with.
    int usage(const QString &text) const { return commandUsage(command, text); }
};

QueryParser::QueryParser(const QString &name) : command(name)
{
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
    if (counts())
        parser.addOption(simulated);
    parser.addOptions({lang, help});
    if (command == u"history")
        parser.addPositionalArgument("SERIAL", "The unit's serial number.");
    parser.setApplicationDescription(Descriptions.value(command));
}

QList<const QCommandLineOption *> QueryParser::valued() const
{
    QList<const QCommandLineOption *> options{&db, &station, &script, &since, &until};
    if (isYield)
        options.append(&by);
    else if (!report)
        options.append(&result);
    if (command == u"runs")
        options.append(&limit);
    if (report)
        options.append(&html);
    return options;
}

int printHelp(const QueryParser &q)
{
    // Qt's first line names the program from an application object we have not.
    QString text = q.parser.helpText();
    if (!text.endsWith(u'\n'))
        text += u'\n';
    const QString why = print(QStringLiteral("Usage: ") + usageOf(q.command) + u'\n' +
                              text.mid(text.indexOf(u'\n') + 1));
    return why.isEmpty() ? 0 : fail(QStringLiteral("standard output: ") + why);
}

// The language --lang or the locale names, installed in app (made when
// zentu-run has none, which the translation needs). The exit status when the
// command ends here.
std::optional<int> chooseLanguage(const QueryParser &q, std::optional<QCoreApplication> &app)
{
    const std::optional<Language> language =
        q.parser.isSet(q.lang) ? languageNamed(q.parser.value(q.lang)) : languageOfLocale();
    if (!language)
        return q.usage(QStringLiteral("--lang takes pt_BR or en, not '") +
                       shownText(q.parser.value(q.lang)) + u'\'');
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "zentu-run";
        static char *argv[] = {name, nullptr};
        app.emplace(argc, argv);
    }
    if (!useLanguage(*language))
        printError(QStringLiteral("the Portuguese texts cannot be loaded; writing English"));
    return std::nullopt;
}

// The records --db names, or the default file. The exit status when the
// command ends here.
std::optional<int> readSource(const QueryParser &q, RecordsSource &source)
{
    const QString where = q.parser.isSet(q.db) ? q.parser.value(q.db) : defaultLocalDatabase();
    if (!isCentralUri(where)) {
        source.file = where;
        return std::nullopt;
    }
    if (const QString why = checkCentralUri(where); !why.isEmpty())
        return fail(QStringLiteral("--db: ") + why);
    source.central = where;
    return std::nullopt;
}

// Which runs count: the station, the script, the times, the result. The exit
// status when the command ends here.
std::optional<int> readFilter(const QueryParser &q, RunFilter &filter)
{
    const QCommandLineParser &parser = q.parser;
    filter.station = parser.value(q.station);
    filter.script = parser.value(q.script);
    for (const auto &[option, end, into] :
         {std::tuple{&q.since, false, &filter.since}, std::tuple{&q.until, true, &filter.until}}) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<QDateTime> when = timeBound(parser.value(*option), end);
        if (!when)
            return q.usage(QStringLiteral("--") + option->names().first() +
                           QStringLiteral(" needs a date such as 2026-12-01, not '") +
                           shownText(parser.value(*option)) + u'\'');
        *into = *when;
    }
    if (!q.isYield && !q.report)
        filter.result = parser.value(q.result);
    filter.includeSimulated = q.counts() && parser.isSet(q.simulated);
    if (!filter.result.isEmpty() && !runResults().contains(filter.result))
        return q.usage(QStringLiteral("--result takes %1, not '").arg(resultWords()) +
                       shownText(filter.result) + u'\'');
    return std::nullopt;
}

// The command itself, on the records and the runs chosen.
int runCommand(const QueryParser &q, const RecordsSource &source, Format format,
               const RunFilter &filter, const ReportWriter &writeReport)
{
    const QCommandLineParser &parser = q.parser;
    if (q.isYield) {
        const QString period = parser.value(q.by);
        if (!period.isEmpty() && period != u"day" && period != u"week")
            return q.usage(QStringLiteral("--by takes day or week, not '") + shownText(period) +
                           u'\'');
        return yield(source, format, filter,
                     period == u"day"    ? YieldPeriod::Day
                     : period == u"week" ? YieldPeriod::Week
                                         : YieldPeriod::Whole);
    }
    if (q.report) {
        if (!parser.isSet(q.html))
            return q.usage(QStringLiteral("--html FILE is required"));
        if (!writeReport)
            return fail(QStringLiteral("the report cannot be written here"));
        const QString why = writeReport(source, filter, parser.value(q.html));
        return why.isEmpty() ? 0 : fail(why);
    }
    if (q.command == u"history")
        return history(source, format, parser.positionalArguments().first(), filter);
    if (q.command == u"failures")
        return failures(source, format, filter);
    int most = 20;
    if (parser.isSet(q.limit)) {
        bool ok = false;
        most = parser.value(q.limit).toInt(&ok);
        if (!ok || most < 1)
            return q.usage(QStringLiteral("--limit needs a whole number from 1, not '") +
                           shownText(parser.value(q.limit)) + u'\'');
    }
    return runs(source, format, filter, most);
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
    QueryParser q(arguments.value(1));
    QCommandLineParser &parser = q.parser;
    if (!parser.parse(arguments.mid(1)))
        return q.usage(usageError(parser));
    if (parser.isSet(q.help))
        return printHelp(q);
    // The translation is installed in an application: zentu-run makes none.
    std::optional<QCoreApplication> app;
    if (const auto ended = chooseLanguage(q, app))
        return *ended;
    if (parser.positionalArguments().size() != (q.command == u"history" ? 1 : 0))
        return q.usage(QStringLiteral("usage: ") + usageOf(q.command));
    for (const QCommandLineOption *o : q.valued())
        if (parser.isSet(*o) && parser.value(*o).isEmpty())
            return q.usage(QStringLiteral("--") + o->names().first() +
                           QStringLiteral(" needs a value"));
    RecordsSource source;
    if (const auto ended = readSource(q, source))
        return *ended;
    if (!q.report && parser.isSet(q.csv) && parser.isSet(q.json))
        return q.usage(QStringLiteral("--csv or --json, not both"));
    const Format format = q.report               ? Format::Table
                          : parser.isSet(q.csv)  ? Format::Csv
                          : parser.isSet(q.json) ? Format::Json
                                                 : Format::Table;
    RunFilter filter;
    if (const auto ended = readFilter(q, filter))
        return *ended;
    return runCommand(q, source, format, filter, writeReport);
}
