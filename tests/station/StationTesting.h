// What the station's tests share: simulated fixtures in a port directory of
// the test's own (RunnerTesting), a notice seam that answers as told, and the
// workers this process has left.
#pragma once

#include "FixturePanel.h"
#include "RunnerTesting.h"
#include "StationNotices.h"
#include "StationWindow.h"
#include "records/Results.h"
#include "script/Script.h"

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>

#include <memory>
#include <optional>

#include <sys/types.h>

class ScriptedNotices : public StationNotices
{
public:
    bool answer = false;
    QStringList asked;
    bool confirm(QWidget *, const QString &question) override
    {
        asked.append(question);
        return answer;
    }
};

template <class Control> Control *part(const QWidget *panel, const char *name)
{
    auto *found = panel->findChild<Control *>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

inline QString resultText(const FixturePanel *panel)
{
    return part<QLabel>(panel, "resultLabel")->isVisible()
               ? part<QLabel>(panel, "resultLabel")->text()
               : QString();
}

// The zentu-worker processes whose parent is parent: none once a window is gone.
QList<pid_t> workersOf(pid_t parent);

// The window the station's benchmarks measure: its fixtures on simulators of
// their ports' names (started by the benchmark, which may command them), a
// script of one step many times over, and notices that always confirm.
class StationBench : public RunnerTesting
{
public:
    ~StationBench() override;

    // Fresh directories, the port directory the workers look in; false when
    // they cannot be made.
    bool setUp();
    // The window shown on ports, the script step taken steps times; the runs
    // kept in a results file of the work directory when records is set.
    // Nothing when the records cannot be opened (said on standard error).
    StationWindow *open(const QStringList &ports, const QByteArray &step, int steps, bool records);

private:
    struct Yes : StationNotices
    {
        bool confirm(QWidget *, const QString &) override { return true; }
    } notices_;
    std::optional<Script> script_;
    ResultsDatabase db_;
    std::unique_ptr<StationWindow> window_;
};
