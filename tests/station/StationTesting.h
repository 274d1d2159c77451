// What the station's tests share: simulated fixtures in a port directory of
// the test's own (RunnerTesting), a notice seam that answers as told, and the
// workers this process has left.
#pragma once

#include "FixturePanel.h"
#include "RunnerTesting.h"
#include "StationNotices.h"

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>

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
