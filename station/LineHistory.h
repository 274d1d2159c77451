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

class FixturePanel;

// What a panel shows of a unit's past: its latest runs, each with its first
// steps that did not pass.
constexpr int LineHistoryRuns = 8;
constexpr int LineHistorySteps = 2;
// A look-up gives the server this long a statement, on top of its connect
// timeout: the unit is tested meanwhile, and the history is only for reading.
constexpr int LineHistoryAnswerSeconds = 3;

struct LineHistory
{
    QList<RunRow> runs;   // newest first, at most LineHistoryRuns
    bool older = false;   // there are older runs, not read
    bool central = false; // the server was asked and answered
    QString centralError; // the server could not be asked: the file's runs only
    QString error;        // nothing could be read
};

// The unit known as serial's runs started before before, from source's
// server (if any) and its file; on any thread.
LineHistory readLineHistory(const RecordsSource &source, const QString &serial,
                            const QDateTime &before);

// As a panel shows it: its caption, and a text a run.
QString lineHistoryCaption(const LineHistory &history);
QStringList shownLineHistory(const LineHistory &history);

// Each panel's look-up of its unit's history: the answer is shown only for
// the panel's latest scan, and none after stop().
class LineHistoryLookups
{
public:
    // file: the station's records; central: its server, when it has one.
    LineHistoryLookups(const QString &file, const QString &central) : file_(file), central_(central)
    {
    }

    void ask(FixturePanel *panel, const QString &serial);
    // The window closes: every wait on the server ends at once.
    void stop() { threads_.stop(); }

private:
    QString file_, central_;
    OffThread threads_;
    QHash<FixturePanel *, quint64> asked_;
    quint64 last_ = 0;
};
