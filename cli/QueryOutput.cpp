#include "QueryOutput.h"

#include "model/OutputFile.h"
#include "model/ShownText.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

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

// The widest column above its floor narrowed first, a character at a
// time, until the table fits in width (0: no terminal, no limit) or
// every column is down to its floor.
void fit(QList<qsizetype> &widths, const QList<qsizetype> &floors, int width)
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

// The keys CSV and JSON keep, as a person reads them over a table.
[[maybe_unused]] const char *const Headers[] = {
    QT_TRANSLATE_NOOP("QueryTable", "started"),
    QT_TRANSLATE_NOOP("QueryTable", "serial"),
    QT_TRANSLATE_NOOP("QueryTable", "result"),
    QT_TRANSLATE_NOOP("QueryTable", "status"),
    QT_TRANSLATE_NOOP("QueryTable", "line"),
    QT_TRANSLATE_NOOP("QueryTable", "station"),
    QT_TRANSLATE_NOOP("QueryTable", "port"),
    QT_TRANSLATE_NOOP("QueryTable", "firmware"),
    QT_TRANSLATE_NOOP("QueryTable", "operator"),
    QT_TRANSLATE_NOOP("QueryTable", "script"),
    QT_TRANSLATE_NOOP("QueryTable", "failing"),
    QT_TRANSLATE_NOOP("QueryTable", "reason"),
    QT_TRANSLATE_NOOP("QueryTable", "run"),
    QT_TRANSLATE_NOOP("QueryTable", "step"),
    QT_TRANSLATE_NOOP("QueryTable", "steps"),
    QT_TRANSLATE_NOOP("QueryTable", "failed"),
    QT_TRANSLATE_NOOP("QueryTable", "errors"),
    QT_TRANSLATE_NOOP("QueryTable", "retested"),
    QT_TRANSLATE_NOOP("QueryTable", "failed_steps"),
    QT_TRANSLATE_NOOP("QueryTable", "error_steps"),
    QT_TRANSLATE_NOOP("QueryTable", "retested_steps"),
    QT_TRANSLATE_NOOP("QueryTable", "runs"),
    QT_TRANSLATE_NOOP("QueryTable", "units"),
    QT_TRANSLATE_NOOP("QueryTable", "answers"),
    QT_TRANSLATE_NOOP("QueryTable", "day"),
    QT_TRANSLATE_NOOP("QueryTable", "week"),
    QT_TRANSLATE_NOOP("QueryTable", "first_pass_units"),
    QT_TRANSLATE_NOOP("QueryTable", "first_pass_yield"),
    QT_TRANSLATE_NOOP("QueryTable", "final_pass_units"),
    QT_TRANSLATE_NOOP("QueryTable", "final_yield"),
    QT_TRANSLATE_NOOP("QueryTable", "runs_per_unit"),
    QT_TRANSLATE_NOOP("QueryTable", "passed_runs"),
    QT_TRANSLATE_NOOP("QueryTable", "failed_runs"),
    QT_TRANSLATE_NOOP("QueryTable", "error_runs"),
    QT_TRANSLATE_NOOP("QueryTable", "aborted_runs"),
    QT_TRANSLATE_NOOP("QueryTable", "interrupted_runs"),
    QT_TRANSLATE_NOOP("QueryTable", "refused_runs"),
    QT_TRANSLATE_NOOP("QueryTable", "refusals"),
};

} // namespace

QString print(const QString &text)
{
    // A short write (a full disk, a file-size limit) is said, never lost in
    // stdio's buffer at exit.
    std::fflush(stdout);
    return writeAll(STDOUT_FILENO, text.toUtf8());
}

QString Table::write(Format format) const
{
    if (format == Format::Json) {
        QJsonArray all;
        for (const auto &row : rows) {
            QJsonObject o;
            for (qsizetype i = 0; i < headers.size(); ++i)
                o.insert(headers[i], row[i].json);
            all.append(o);
        }
        return print(escapedJson(QJsonDocument(all).toJson(QJsonDocument::Indented)));
    }
    if (format == Format::Csv) {
        QString text = headers.join(u',') + u'\n';
        for (const auto &row : rows) {
            QStringList line;
            for (const Cell &c : row)
                line.append(csvField(c.text));
            text += line.join(u',') + u'\n';
        }
        return print(text);
    }
    QStringList titles;
    for (const QString &h : headers)
        titles.append(QCoreApplication::translate("QueryTable", h.toUtf8().constData()));
    QList<QStringList> shown{titles};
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
    for (const QString &h : titles)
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
    return print(text);
}
