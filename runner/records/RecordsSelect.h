// What every query of the records shares, for those beside Queries.cpp (the
// yield, the report): the runs a filter counts, and one reading of the file
// or the server.
#pragma once

#include "Central.h"
#include "Queries.h"
#include "SqlWords.h"

// The conditions on the runs r that filter counts, each " AND ...", and their values.
struct RunConditions
{
    QString sql;
    QStringList params;
};
RunConditions runConditions(const RunFilter &filter);

// Every selection over one connection, to the server when one is named, else
// the file (which asking never makes). Empty, or why not.
QString selectRecords(const RecordsSource &source, const QList<Selection> &selections);
