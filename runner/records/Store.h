// One seam for both stores, the station's file and the line's server: a
// statement with its values, and the rows it gives, NULL kept apart from any
// text (the empty one included). Each store writes its own placeholders and
// says its own errors.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <span>
#include <variant>

// std::monostate: NULL.
using SqlValue = std::variant<std::monostate, QString, qint64, double>;
using SqlRow = QList<SqlValue>;

class Store
{
public:
    virtual ~Store() = default;
    // Runs sql, ? standing for each of params in order; appends the rows it
    // gives to rows, when asked. Empty, or the store's own error.
    virtual QString exec(const QString &sql, std::span<const SqlValue> params = {},
                         QList<SqlRow> *rows = nullptr) = 0;
    // How many rows the last statement inserted or changed.
    virtual qint64 changes() const = 0;
};

// A value as text: NULL as a null QString, any other never null; a real as
// the shortest text that reads back as the same number.
QString sqlText(const SqlValue &value);
// Each value as text (sqlText), row by row.
QList<QStringList> sqlTexts(const QList<SqlRow> &rows);
// Texts as values, each a text: none is NULL.
QList<SqlValue> sqlValues(const QStringList &texts);
