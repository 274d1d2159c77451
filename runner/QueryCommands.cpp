#include "QueryCommands.h"

#include "FrontEnd.h"

#include "Central.h"
#include "Options.h"
#include "Queries.h"
#include "ShownText.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>

namespace {

enum class Format { Table, Csv, Json };

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int fail(const QString &text)
{
    std::fprintf(stderr, "zentu-run: %s\n", qPrintable(text));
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

// Every row a list of columns; JSON takes the headers as keys and lists
// (a QStringList in a cell) as arrays.
struct Table
{
    QStringList headers;
    QList<QList<QVariant>> rows;

    void write(Format format) const
    {
        if (format == Format::Json) {
            QJsonArray all;
            for (const auto &row : rows) {
                QJsonObject o;
                for (qsizetype i = 0; i < headers.size(); ++i)
                    o.insert(headers[i], QJsonValue::fromVariant(row[i]));
                all.append(o);
            }
            print(escapedJson(QJsonDocument(all).toJson(QJsonDocument::Indented)));
            return;
        }
        const auto cell = [format](const QVariant &v) {
            const QString text = v.typeId() == QMetaType::QStringList
                                     ? v.toStringList().join(QStringLiteral("; "))
                                     : v.toString();
            return format == Format::Csv ? csvField(text) : shownText(text);
        };
        if (format == Format::Csv) {
            print(headers.join(u',') + u'\n');
            for (const auto &row : rows) {
                QStringList line;
                for (const QVariant &v : row)
                    line.append(cell(v));
                print(line.join(u',') + u'\n');
            }
            return;
        }
        QList<qsizetype> widths;
        for (const QString &h : headers)
            widths.append(h.size());
        for (const auto &row : rows)
            for (qsizetype i = 0; i < row.size(); ++i)
                widths[i] = std::max(widths[i], cell(row[i]).size());
        const auto line = [&](const QStringList &cells) {
            QString text;
            for (qsizetype i = 0; i < cells.size(); ++i)
                text += i + 1 == cells.size() ? cells[i] : cells[i].leftJustified(widths[i] + 2);
            return text + u'\n';
        };
        QString text = line(headers);
        for (const auto &row : rows) {
            QStringList cells;
            for (const QVariant &v : row)
                cells.append(cell(v));
            text += line(cells);
        }
        print(text);
    }
};

// Device text is joined, never given to arg(): an answer "%1" stays "%1".
QString quoted(const QString &answer)
{
    return u'\'' + answer + u'\'';
}

int history(const RecordsSource &source, Format format, const QString &serial)
{
    const UnitHistory found = unitHistory(source, serial);
    if (!found.error.isEmpty())
        return fail(found.error);
    Table table{{"started", "result", "status", "station", "port", "firmware", "operator", "script",
                 "failing", "run"},
                {}};
    for (const HistoryRun &r : found.runs) {
        QStringList why;
        for (const FailedStep &s : r.failing)
            why.append(
                QString::number(s.line) + QStringLiteral(": ") + s.step +
                (s.outcome == u"error" ? QStringLiteral(" error ") : QStringLiteral(" -> ")) +
                quoted(s.answer));
        // A run cut short says why: a port that would not open, a line gone dead.
        if (!r.reason.isEmpty() && r.status == u"aborted")
            why.append(r.reason);
        table.rows.append({r.startedAt, r.result, r.status, r.station, r.port, r.firmware,
                           r.operatorName, r.script, why, r.runId});
    }
    if (found.runs.isEmpty() && format == Format::Table) {
        std::fprintf(stderr, "zentu-run: no runs of %s\n", qPrintable(shownText(serial)));
        return 1;
    }
    table.write(format);
    return 0;
}

int failures(const RecordsSource &source, Format format, const QDateTime &since)
{
    const StepFailures found = failingSteps(source, since);
    if (!found.error.isEmpty())
        return fail(found.error);
    Table table{{"script", "line", "step", "failures", "errors", "units", "answers"}, {}};
    for (const FailingStep &s : found.steps) {
        QStringList shown;
        for (const AnswerSeen &a : s.answers)
            shown.append(quoted(a.answer) + QStringLiteral(" x") + QString::number(a.count));
        table.rows.append({s.script, s.line, s.step, s.failures, s.errors, s.units, shown});
    }
    table.write(format);
    return 0;
}

// An ISO 8601 date, or date and time, in UTC unless it names its own zone
// (Z, +02:00): never the machine's zone, as every time in the records is UTC.
std::optional<QDateTime> sinceTime(const QString &text)
{
    // Qt::ISODate would take the date of a date and time as well.
    if (const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd")); day.isValid())
        return day.startOfDay(Qt::UTC);
    // Read with a Z first: a time without a zone is never taken as local,
    // not even for the moment a local gap would shift it.
    if (QDateTime when = QDateTime::fromString(text + u'Z', Qt::ISODateWithMs); when.isValid())
        return when;
    const QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid() || when.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return when;
}

} // namespace

bool isQueryCommand(const QString &word)
{
    return word == u"history" || word == u"failures";
}

int runQuery(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db{"db", "Reads the SQLite FILE, or the PostgreSQL server at URI.",
                                "FILE|URI"};
    const QCommandLineOption csv{"csv", "Writes CSV."};
    const QCommandLineOption json{"json", "Writes JSON."};
    const QCommandLineOption since{"since", "Counts runs from DATE on (failures).", "DATE"};
    parser.addOptions({db, csv, json, since});
    const QString command = arguments.value(1);
    if (!parser.parse(arguments.mid(1)))
        return fail(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    RecordsSource source;
    // An empty value is a launcher's unset variable, not the default file.
    if (parser.isSet(db) && parser.value(db).isEmpty())
        return fail(QStringLiteral("--db needs a value"));
    const QString where = parser.isSet(db) ? parser.value(db) : defaultLocalDatabase();
    if (isCentralUri(where)) {
        if (const QString why = checkCentralUri(where); !why.isEmpty())
            return fail(QStringLiteral("--db: ") + why);
        source.central = where;
    } else {
        source.file = where;
    }
    if (parser.isSet(csv) && parser.isSet(json))
        return fail(QStringLiteral("--csv or --json, not both"));
    const Format format = parser.isSet(csv)    ? Format::Csv
                          : parser.isSet(json) ? Format::Json
                                               : Format::Table;

    if (command == u"history") {
        if (positional.size() != 1 || parser.isSet(since))
            return fail(
                QStringLiteral("usage: zentu-run history SERIAL [--db FILE|URI] [--csv|--json]"));
        return history(source, format, positional.first());
    }
    if (!positional.isEmpty())
        return fail(QStringLiteral(
            "usage: zentu-run failures [--since DATE] [--db FILE|URI] [--csv|--json]"));
    QDateTime from;
    if (parser.isSet(since)) {
        const std::optional<QDateTime> when = sinceTime(parser.value(since));
        if (!when)
            return fail(QStringLiteral("--since needs a date such as 2026-12-01, not '") +
                        shownText(parser.value(since)) + u'\'');
        from = *when;
    }
    return failures(source, format, from);
}
