/*
 * Runs the history and failures queries. runQuery parses the shared options, chooses a central
 * server or a local SQLite file, and hands a Query to one of the two commands. Each command runs
 * all its SELECTs in one Query::select call and shapes the rows into a Table. Table::write then
 * prints them as an aligned table, CSV or JSON. Errors go to stderr through fail and exit 2; a
 * serial with no runs exits 1, in the table form only.
 */
#include "Queries.h"

#include "Central.h"
#include "Options.h"
#include "Results.h"
#include "ShownText.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <cstdio>

namespace {

using Rows = QList<QStringList>;

enum class Format { Table, Csv, Json };

struct Query
{
    QString db;      // a local file
    QString central; // or a server
    Format format = Format::Table;

    // Every selection over one connection, to the server or the file.
    QString select(const QList<Selection> &selections) const
    {
        // Selections run in order, and the first error stops the rest, leaving the later row lists
        // as they were.
        if (!central.isEmpty())
            return selectCentral(central, selections);
        // A missing file is reported as having no records instead of being opened, and the caller
        // turns that message into exit status 2.
        if (!QFileInfo::exists(db))
            return QStringLiteral("no records yet");
        ResultsDatabase local;
        if (QString why = local.open(db); !why.isEmpty())
            return why;
        for (const Selection &s : selections)
            if (QString why = local.select(s.sql, s.params, *s.rows); !why.isEmpty())
                return why;
        return {};
    }
};

void print(const QString &text)
{
    // Writes the UTF-8 bytes whatever the locale, whereas qPrintable would use the local 8-bit
    // encoding.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

int fail(const QString &text)
{
    std::fprintf(stderr, "zentu-run: %s\n", qPrintable(text));
    return 2;
}

QString csvField(const QString &text)
{
    // Only a comma, a quote or a line break forces quoting, and inner quotes are doubled. Example:
    // 5"x is written "5""x".
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    return u'"' + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

// Every row a list of columns; JSON takes the headers as keys and lists
// (a QStringList in a cell) as arrays.
struct Table
{
    QStringList headers;
    QList<QList<QVariant>> rows;

    void write(Format format) const
    {
        // QJsonObject keeps its keys sorted, so each object lists its fields alphabetically rather
        // than in header order; a QStringList cell becomes a JSON array, and int cells stay
        // numbers.
        if (format == Format::Json) {
            QJsonArray all;
            for (const auto &row : rows) {
                QJsonObject o;
                for (qsizetype i = 0; i < headers.size(); ++i)
                    o.insert(headers[i], QJsonValue::fromVariant(row[i]));
                all.append(o);
            }
            print(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)));
            return;
        }
        const auto cell = [format](const QVariant &v) {
            const QString text = v.typeId() == QMetaType::QStringList
                                     ? v.toStringList().join(QStringLiteral("; "))
                                     : v.toString();
            // CSV keeps the text as it is, quoted when needed; the table shows it through
            // shownText, and column widths are measured on that shown form.
            return format == Format::Csv ? csvField(text) : shownText(text);
        };
        if (format == Format::Csv) {
            // Headers are fixed words, so they are written without quoting.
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
        // Each column is as wide as its widest shown cell or header. Example: header 'port' (4)
        // and a cell '/dev/ttyUSB0' (12) give width 12, padded to 14.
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

QString failedStep(const QStringList &s) // line, step, outcome, answer
{
    return QStringLiteral("%1: %2 %3 '%4'")
        .arg(s[0], s[1], s[2] == u"error" ? "error" : "->", s[3]);
}

int history(const Query &q, const QString &serial)
{
    Rows runs, steps;
    const QString why =
        q.select({{QStringLiteral("SELECT run_id, started_at, result, status, station, port, "
                                  "firmware, operator, script, reason FROM runs WHERE serial = ? "
                                  "ORDER BY started_at DESC, run_id"),
                   {serial},
                   &runs},
                  {QStringLiteral("SELECT s.run_id, s.line, s.step, s.outcome, s.answer "
                                  "FROM steps s JOIN runs r ON r.run_id = s.run_id "
                                  "WHERE r.serial = ? AND s.outcome <> 'pass' "
                                  "ORDER BY s.run_id, s.seq"),
                   {serial},
                   &steps}});
    if (!why.isEmpty())
        return fail(why);
    // Failed steps grouped by run id, each group in the seq order the query returned.
    QMap<QString, QStringList> failing;
    for (const QStringList &s : steps)
        failing[s[0]].append(failedStep(s.mid(1)));
    Table table{{"started", "result", "status", "station", "port", "firmware", "operator", "script",
                 "failing", "run"},
                {}};
    for (const QStringList &r : runs) {
        // A run cut short says why: a port that would not open, a line gone dead.
        QStringList why = failing.value(r[0]);
        // Indexes follow the SELECT: 0 is run_id, 3 is status and 9 is reason. The reason joins
        // the failing list only for an aborted run.
        if (!r[9].isEmpty() && r[3] == u"aborted")
            why.append(r[9]);
        table.rows.append({r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], why, r[0]});
    }
    // Only the table form treats no runs as a failure; CSV prints just the header and JSON an
    // empty array, both with status 0.
    if (runs.isEmpty() && q.format == Format::Table) {
        std::fprintf(stderr, "zentu-run: no runs of %s\n", qPrintable(serial));
        return 1;
    }
    table.write(q.format);
    return 0;
}

int failures(const Query &q, const QString &since)
{
    Rows counts, answers;
    // Both selections share one WHERE clause, so counts and answers cover the same failed steps of
    // runs started on or after since.
    const QString where = QStringLiteral("FROM steps s JOIN runs r ON r.run_id = s.run_id "
                                         "WHERE s.outcome <> 'pass' AND r.started_at >= ? ");
    const QString why =
        q.select({{QStringLiteral("SELECT r.script, s.line, s.step, count(*), "
                                  "sum(CASE WHEN s.outcome = 'error' THEN 1 ELSE 0 END), "
                                  "count(DISTINCT r.serial) ") +
                       where + QStringLiteral("GROUP BY r.script, s.line, s.step"),
                   {since},
                   &counts},
                  {QStringLiteral("SELECT r.script, s.line, s.step, s.answer, count(*) ") + where +
                       QStringLiteral("GROUP BY r.script, s.line, s.step, s.answer"),
                   {since},
                   &answers}});
    if (!why.isEmpty())
        return fail(why);
    // The answers seen for each step, the commonest first.
    QMap<QString, QList<QPair<int, QString>>> seen;
    for (const QStringList &a : answers)
        seen[a[0] + u'\n' + a[1] + u'\n' + a[2]].append({a[4].toInt(), a[3]});
    // Most failures first; ties go by script, then by line.
    std::sort(counts.begin(), counts.end(), [](const QStringList &a, const QStringList &b) {
        if (a[3].toInt() != b[3].toInt())
            return a[3].toInt() > b[3].toInt();
        return std::tie(a[0], a[1]) < std::tie(b[0], b[1]);
    });
    Table table{{"script", "line", "step", "failures", "errors", "units", "answers"}, {}};
    for (const QStringList &c : counts) {
        auto list = seen.value(c[0] + u'\n' + c[1] + u'\n' + c[2]);
        // The sort is stable, so answers with equal counts keep the order in which the query
        // returned them.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        QStringList shown;
        for (const auto &[count, answer] : list)
            shown.append(QStringLiteral("'%1' x%2").arg(answer).arg(count));
        // Numbers are converted to int so that JSON writes them as numbers rather than strings.
        table.rows.append(
            {c[0], c[1].toInt(), c[2], c[3].toInt(), c[4].toInt(), c[5].toInt(), shown});
    }
    table.write(q.format);
    return 0;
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
    // The command word takes the program-name place that QCommandLineParser skips, so positional
    // holds only what follows the command.
    if (!parser.parse(arguments.mid(1)))
        return fail(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    Query q;
    // Without --db, the local default file is read; a URI is checked here, before select tries any
    // connection.
    const QString source = parser.isSet(db) ? parser.value(db) : defaultLocalDatabase();
    if (isCentralUri(source)) {
        if (const QString why = checkCentralUri(source); !why.isEmpty())
            return fail(QStringLiteral("--db: ") + why);
        q.central = source;
    } else {
        q.db = source;
    }
    if (parser.isSet(csv) && parser.isSet(json))
        return fail(QStringLiteral("--csv or --json, not both"));
    q.format = parser.isSet(csv) ? Format::Csv : parser.isSet(json) ? Format::Json : Format::Table;

    if (command == u"history") {
        // history takes exactly one serial and rejects --since, which only failures uses.
        if (positional.size() != 1 || parser.isSet(since))
            return fail(
                QStringLiteral("usage: zentu-run history SERIAL [--db FILE|URI] [--csv|--json]"));
        return history(q, positional.first());
    }
    if (!positional.isEmpty())
        return fail(QStringLiteral(
            "usage: zentu-run failures [--since DATE] [--db FILE|URI] [--csv|--json]"));
    QString from;
    if (parser.isSet(since)) {
        const QString text = parser.value(since);
        // A full timestamp is tried first, with or without milliseconds; a bare date counts from
        // midnight UTC of that day. Without --since, from stays empty and is passed on as it is.
        QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!when.isValid()) {
            const QDate day = QDate::fromString(text, Qt::ISODate);
            if (day.isValid())
                when = day.startOfDay(Qt::UTC);
        }
        if (!when.isValid())
            return fail(
                QStringLiteral("--since needs a date such as 2026-12-01, not '%1'").arg(text));
        from = isoTime(when);
    }
    return failures(q, from);
}
