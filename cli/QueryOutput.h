// What the queries print: rows of cells under headers, written as a table
// fitted to the terminal, as CSV or as JSON.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

enum class Format { Table, Csv, Json };

// Standard output, as UTF-8.
void print(const QString &text);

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

    void write(Format format) const;
};
