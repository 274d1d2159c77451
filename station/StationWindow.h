// The station's window: a panel per fixture, the station's header and counts,
// the last units tested and their history, and the records' state.
#pragma once

#include "FixturePanel.h"
#include "Forwarder.h"
#include "LineHistory.h"
#include "OffThread.h"
#include "StationNotices.h"
#include "front/Interlock.h"
#include "front/StationFile.h"
#include "model/Station.h"
#include "records/LineNotices.h"
#include "script/Script.h"

#include <QHash>
#include <QKeyEvent>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>

class DatabaseReporter;
class ResultsDatabase;

namespace Ui {
class StationWindow;
}

// What the window runs with; script and db belong to the caller and outlive it.
struct StationContext
{
    Station station; // operatorName: the one given, if any
    QList<Fixture> fixtures;
    const Script *script = nullptr;
    QByteArray scriptBytes;
    QString serialPattern; // sound
    bool operatorRequired = false;
    ResultsDatabase *db = nullptr; // opened; none: no records
    QString dbPath;
    QString central; // a server runs are forwarded to
    QString traceDir;
    QList<Requirement> requirements; // what a unit must have passed before
    QString workerProgram;           // empty: beside the executable
    double pointSize = 0;            // 0: the desktop's font, larger
    QString onFail;                  // what to do with a failed unit; empty: the usual words
};

// Units as the records count them, over the runs since the window opened
// (interrupted runs count for nothing): each unit tested once, by its latest
// run's result; first-pass by its first; the runs beyond a unit's first are
// its retests.
struct StationCounts
{
    int tested = 0; // units
    int passed = 0, failed = 0, errors = 0;
    int firstPassed = 0;
    int retests = 0;
    int refused = 0; // units the interlock refused: not tested, so none of the above
};

class StationWindow : public QWidget
{
    Q_OBJECT

public:
    StationWindow(const StationContext &context, StationNotices &notices,
                  QWidget *parent = nullptr);
    ~StationWindow() override;

    QList<FixturePanel *> panels() const { return panels_; }
    const StationCounts &counts() const { return counts_; }
    bool anyRunning() const;
    // A stop signal: ends the runs as interrupted and closes, without asking.
    void stopAndClose();

signals:
    // Every panel's engine is gone after the window was closed.
    void closedAfterStops();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Keys outside a text field: a scanner's label to the panel it is meant
    // for, a prompt's S or N to its own panel (docs/station-input.md).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool routesKey(const QWidget *focused, const QKeyEvent *key) const;
    void keyHeld();
    void scanEnded(const QString &text);
    void setNext(FixturePanel *panel);
    void commitOperator();
    void scanned(FixturePanel *panel, const QString &serial);
    void ended(const UnitRun &run);
    void lookUp(FixturePanel *panel, const UnitRun &unit);
    void looked(FixturePanel *panel, quint64 asked, const QList<Lack> &lacks, const QString &why);
    void engineDone();
    void stopLookUps();
    void focusNextIdle(FixturePanel *after);
    void addRecent(const QString &serial, const QString &word, const QDateTime &when);
    void loadRecent();
    void showHistory(const QString &serial);
    void updateHeader();
    void updateTitle();
    void updateRecords();

    std::unique_ptr<Ui::StationWindow> ui;
    StationContext context_;
    StationNotices &notices_;
    SerialPattern pattern_;
    QList<FixturePanel *> panels_;
    // Each panel's last run's writer: its error says whether the run was kept.
    std::map<FixturePanel *, std::unique_ptr<DatabaseReporter>> records_;
    // The line's board hears the station through the server it forwards to;
    // each panel's run tells both its records and it.
    std::unique_ptr<LineNotices> line_;
    std::map<FixturePanel *, std::unique_ptr<Listeners>> told_;
    StationCounts counts_;
    QHash<QString, StepOutcome> latest_; // each unit's latest counted result
    // Without records, the window's runs for their history: the latest ones,
    // each with only the steps that did not pass.
    QList<UnitRun> ownRuns_;
    QString recordError_;
    bool closing_ = false;
    std::unique_ptr<Forwarder> forwarder_; // none: no server to forward to
    // Each scanned unit's runs at every station; none without records.
    std::unique_ptr<LineHistoryLookups> history_;
    QString historyShown_; // the unit whose history the side list shows
    // The interlock's look-ups (a server away takes seconds); a panel's
    // answer is taken only for the look-up it waits on.
    OffThread lookups_;
    QHash<FixturePanel *, quint64> awaiting_;
    quint64 lastAsked_ = 0;

    // The panel the next label goes to, whatever has the keyboard.
    FixturePanel *next_ = nullptr;
    // A key outside a text field is held a moment: the first of a label's
    // keys, a scanner's, or one key pressed, to be given on alone.
    struct HeldKey
    {
        QPointer<QWidget> to;
        std::unique_ptr<QKeyEvent> press, release;
    };
    HeldKey held_;
    QTimer heldTimer_;
    QString scanned_; // a label's keys so far, once a second came at a scanner's pace
    bool scanning_ = false;
    bool replaying_ = false;
};

// SIGTERM, SIGHUP and SIGINT through a pipe the event loop watches: each one
// calls onStop on the loop's thread. Installs the handlers when made.
class StopSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit StopSignalWatcher(QObject *parent = nullptr);
    ~StopSignalWatcher() override;

signals:
    void stopAsked();
};
