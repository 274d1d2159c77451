// The terminal's progress: a line a port, and what failed at the end.
#pragma once

#include "model/RunListener.h"
#include "model/StepRecord.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdio>

// A live line per port, redrawn in place, and a table of what failed at the end.
class TerminalReporter : public RunListener
{
public:
    // repeat: how many times each port runs the script.
    TerminalReporter(std::FILE *out, const QStringList &ports, int repeat = 1);
    void portStarted(const UnitRun &run) override;
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;
    void runEnded(const UnitRun &run) override;
    void finished(bool interrupted) override;

private:
    struct Progress
    {
        QString state = QStringLiteral("waiting");
        int steps = 0;
        int failed = 0;
        int errors = 0;
        int repetition = 1;
        QString last;
    };
    QString fitted(const QString &line) const;
    void redraw(const QString &port);
    std::FILE *out_;
    QStringList ports_;
    int repeat_;
    QMap<QString, Progress> progress_;
    QList<StepRecord> failures_;
    int complete_ = 0; // runs that went to their end
    int width_ = 4;
};
