// What a station's forwarding to the central server leaves to know, and the
// words both front ends say it in: the terminal's English after a run, the
// window's Portuguese (its translation) all along. A misconfiguration and
// runs set aside are loud, with what to do, since nothing mends them however
// often the server is up; an outage is calm, as the next forwarding mends it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct Forwarding;

struct ServerState
{
    bool known = false;  // asked at least once
    QString error;       // empty: reachable
    QString remedy;      // set: the error is the station's setting, not an outage
    int waiting = 0;     // runs kept in the file, not yet sent
    int aside = 0;       // runs the server refused, kept in the file until sent again
    QStringList refused; // "RUN_ID: why": the runs the last forwarding set aside
    int backlog = 0;     // runs that had waited, sent by the last forwarding

    // What a forwarding found; own: the runs it was made for, no backlog.
    static ServerState after(const Forwarding &f, int own = 0);
    bool misconfigured() const { return !remedy.isEmpty(); }
    // What the line's board is told a station is, from its own word for
    // what it does (idle, testing, stopped) when the server takes its runs.
    QString boardState(const QString &doing) const;
};

struct ServerLine
{
    enum class Tone {
        Steady, // nothing wrong: a window shows it, a terminal keeps quiet
        Calm,   // mends itself: an outage, a backlog gone
        Loud,   // mended only by someone: a misconfiguration, runs set aside
    };
    Tone tone;
    QString text;
};

// The state a line each, in the order said; file: where the runs are kept.
QList<ServerLine> serverAccount(const ServerState &state, const QString &file);
