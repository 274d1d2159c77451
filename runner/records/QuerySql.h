// What the records' queries share: the filter as SQL, and one way to read
// the file or the server.
#pragma once

#include "Central.h"
#include "Queries.h"

// The conditions on the runs r that filter counts, each "AND ...", and their values.
struct Where
{
    QString sql;
    QStringList params;
};

Where runsWhere(const RunFilter &filter);

// Every selection over one connection, to the server or the file.
QString selectRecords(const RecordsSource &source, const QList<Selection> &selections);
