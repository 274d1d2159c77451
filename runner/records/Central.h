// The central results database a line's stations share: PostgreSQL, reached
// by a libpq connection URI. Stations keep their runs in their local file
// first and forward them here; a run already here is never sent twice.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class ResultsDatabase;

// True when text names a server (postgresql:// or postgres://) rather than a file.
bool isCentralUri(const QString &text);
// Empty when uri can be used; else why not. A password in it is refused:
// it belongs in ~/.pgpass or a service file, never on a command line.
QString checkCentralUri(const QString &uri);

struct Forwarding
{
    int forwarded = 0; // runs the server got now
    int left = 0;      // runs still only in the local file
    QString error;     // why the server could not take them
};

// Sends the server every run of local it lacks. Waits for an unreachable
// server no longer than its connect timeout (ConnectTimeoutSeconds unless the
// URI says otherwise).
Forwarding forwardRuns(const QString &uri, ResultsDatabase &local);
constexpr int ConnectTimeoutSeconds = 3;

// One query of a report: the rows sql selects, ? bound to params in order.
struct Selection
{
    QString sql;
    QStringList params;
    QList<QStringList> *rows;
};

// Each selection's rows, over one connection to the server. Empty, or why not.
QString selectCentral(const QString &uri, const QList<Selection> &selections);
