// The station's window: a panel per fixture, the station's header and counts,
// the last units tested and their history, and the records' state.
#pragma once

#include "FixturePanel.h"
#include "LineNotices.h"
#include "Script.h"
#include "Station.h"
#include "StationFile.h"
#include "StationNotices.h"

#include <QList>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>

class DatabaseReporter;
class QThread;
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
    QString workerProgram; // empty: beside the executable
    double pointSize = 0;  // 0: the desktop's font, larger
};

struct StationCounts
{
    int tested = 0, passed = 0, failed = 0, errors = 0;
    int firstTested = 0, firstPassed = 0; // units seen first since the window opened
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

private:
    void scanned(FixturePanel *panel, const QString &serial);
    void ended(const UnitRun &run);
    void engineDone();
    void focusNextIdle(FixturePanel *after);
    void addRecent(const QString &serial, const QString &word, const QDateTime &when);
    void loadRecent();
    void showHistory(const QString &serial);
    void updateHeader();
    void updateTitle();
    void updateRecords();
    void forward();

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
    QSet<QString> seen_;
    QList<UnitRun> ownRuns_; // the window's runs, newest last: history without records
    QString recordError_;
    bool closing_ = false;
    // Forwarding runs in a thread of its own: a server away takes seconds.
    QThread *forwarder_ = nullptr;
    std::atomic_bool stopForwarding_{false};
    bool forwardAgain_ = false;
    QTimer forwardRetry_;
    int waiting_ = 0;
    int aside_ = 0; // runs the server refused, kept in the file until sent again
    QString centralError_;
    QString centralRemedy_; // set: the error is the station's setting, not an outage
    bool centralKnown_ = false;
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
