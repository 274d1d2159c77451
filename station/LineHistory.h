// A unit's earlier runs at every station of the line, shown in the panel its
// label was scanned into: so that at "line" the operator sees what "radio"
// said. Read from the server when the station has one, with the station's own
// file (which holds the runs not forwarded yet), else from the file; away
// from the window's thread, bounded in time and in size.
#pragma once

#include "OffThread.h"
#include "records/Queries.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class FixturePanel;

// How much of a unit's past is read: its latest runs, each with its first
// steps that did not pass.
struct HistoryBounds
{
    int runs = 0, steps = 0;
};
// A panel beside its unit's result; the window's side list, which has the room.
constexpr HistoryBounds PanelHistory{8, 2};
constexpr HistoryBounds SideHistory{30, 5};
// A look-up gives the server this long a statement, on top of its connect
// timeout: the unit is tested meanwhile, and the history is only for reading.
constexpr int LineHistoryAnswerSeconds = 3;

struct LineHistory
{
    QList<RunRow> runs;   // newest first, at most the bounds' runs
    bool older = false;   // there are older runs, not read
    bool central = false; // the server was asked and answered
    QString centralError; // the server could not be asked: the file's runs only
    QString error;        // nothing could be read
};

// The unit known as serial's runs started before before (when valid), from
// source's server (if any) and its file; on any thread.
LineHistory readLineHistory(const RecordsSource &source, const QString &serial,
                            const QDateTime &before, const HistoryBounds &bounds = PanelHistory);

// As a panel shows it: its caption, and a text a run. The caption names the
// unit when of (already as shown) is given.
QString lineHistoryCaption(const LineHistory &history, const QString &of = {});
QStringList shownLineHistory(const LineHistory &history);

// The unit's history looked up: shown where it was asked for, and only for
// the latest question asked there; none after stop().
class LineHistoryLookups
{
public:
    // file: the station's records; central: its server, when it has one.
    LineHistoryLookups(const QString &file, const QString &central) : file_(file), central_(central)
    {
    }

    // A scanned unit's runs before the one it starts, in its panel.
    void ask(FixturePanel *panel, const QString &serial);
    // serial's runs within bounds, to show(history) for the latest ask of to.
    void ask(const void *to, const QString &serial, const QDateTime &before,
             const HistoryBounds &bounds, std::function<void(const LineHistory &)> show);
    // The window closes: every wait on the server ends at once.
    void stop() { threads_.stop(); }

private:
    QString file_, central_;
    OffThread threads_;
    QHash<const void *, quint64> asked_;
    quint64 last_ = 0;
};
