/*
 * Turns store values into text and text into values: each store value becomes a text, rows of them
 * row by row, and texts go back as text values, so that NULL stays apart from any text.
 */
#include "Store.h"

#include <QLocale>

QString sqlText(const SqlValue &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return text->isNull() ? QStringLiteral("") : *text;
    if (const auto *integer = std::get_if<qint64>(&value))
        return QString::number(*integer);
    if (const auto *real = std::get_if<double>(&value))
        return QString::number(*real, 'g', QLocale::FloatingPointShortest);
    // Only NULL (std::monostate) is left here.
    return {};
}

QList<QStringList> sqlTexts(const QList<SqlRow> &rows)
{
    QList<QStringList> texts;
    texts.reserve(rows.size());
    for (const SqlRow &row : rows) {
        QStringList line;
        line.reserve(row.size());
        for (const SqlValue &v : row)
            line.append(sqlText(v));
        texts.append(line);
    }
    return texts;
}

QList<SqlValue> sqlValues(const QStringList &texts)
{
    QList<SqlValue> values;
    values.reserve(texts.size());
    for (const QString &t : texts)
        values.append(t.isNull() ? QStringLiteral("") : t);
    return values;
}
