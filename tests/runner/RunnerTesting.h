// What every end-to-end test of zentu-run sets up: simulated units registered
// in a port directory of the test's own, a working directory for scripts and
// reports, and the environment the runner gets.
#pragma once

#include "SimProcess.h"
#include "model/UnitRun.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A step of a fixture's records.
struct FixtureStep
{
    int line;
    QString step;
    QString answer;
    StepOutcome outcome = StepOutcome::Fail;
    QString note = {};
    int repetition = 1;
    QList<StepOutcome> attempts = {}; // each attempt's, when it may take more than one
    QString low = {}, high = {};      // limits: a measurement
    QString unit = {};                // of the limits
};

// One unit's run as the engine would hand it to the records, of 250 ms.
UnitRun unitRun(const QString &label, const QString &startedAt, const QList<FixtureStep> &steps);

class RunnerTesting : public QObject
{
protected:
    // Fresh directories for one test function; false when one cannot be made.
    bool setUpStation();
    // The simulators first, while their port directory is still there.
    void tearDownStation();

    SimProcess &startSim(const QString &port, const QStringList &extraArgs = {});
    // A script file of its own for each call, so runs at once never share one.
    QString writeScript(const QByteArray &text);
    QString lastScript() const;
    // Ports resolve in the test's directory; the caller's trace is not the runner's.
    QProcessEnvironment environment() const;
    // Until text has come on process's standard output (consumed), or a bound.
    static bool waitForOutput(QProcess &process, const QByteArray &text);
    // What a pseudo-terminal's master holds now, read without waiting.
    static QByteArray readAvailable(int master);
    // What came on master appended to screen until text came after what it
    // held, or a bound passes; false then.
    static bool readUntil(int master, QByteArray &screen, const QByteArray &text);

    // zentu-run with args, in environment() with env's variables over it.
    // False when it did not start.
    bool startRunner(QProcess &process, const QStringList &args,
                     const QProcessEnvironment &env = {}) const;
    // Until it ends, within a bound past which it is killed: its exit code,
    // -1 when it was killed or crashed.
    static int finishRunner(QProcess &process, int ms = 60000);

    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<QTemporaryDir> ports_;
    std::vector<std::unique_ptr<SimProcess>> sims_;

private:
    int scripts_ = 0;
};
