// The runner's engine: a script on a set of ports, one worker process a port,
// at most jobs at once, each step told to a listener as it happens. A front
// end drives it from its own loop: zentu-run through runToEnd, a window with its
// event loop.
#pragma once

#include "StopSignals.h"
#include "model/RunListener.h"
#include "script/Script.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct RunPlan
{
    QStringList ports;
    QMap<QString, QString> labels;  // port: the serial number on its unit's label
    QByteArray scriptBytes;         // the script file as read; each worker parses it again
    const Script *script = nullptr; // parsed from scriptBytes, sound
    int jobs = 1;
    int repeat = 1;
    bool stopOnFailure = false;
    bool keepGoing = false; // a silent unit runs every step
    QString traceDir;       // empty: no trace
    bool keepSteps = false; // UnitRun::steps filled, for listeners that want every step
    QString workerProgram;  // empty: workerProgram()
    // Set: each unit, once read (after unitRead), waits for this before its
    // first step, a front end's check of the unit itself. An empty text
    // admits it, a text refuses it (its reason); nothing leaves it waiting
    // for admit() or refuse(), or a stop.
    std::function<std::optional<QString>(const UnitRun &)> admission;
};

// What the engine's run of every port came to, for a front end's exit:
// each unit's own result is its UnitRun's.
struct RunSummary
{
    bool interrupted = false;
    bool openFailed = false; // a port would not open, or its worker would not start
    bool stepFailed = false; // a step did not pass, or a worker was lost
};

class Engine
{
public:
    // plan.script must outlive the engine; so must listener.
    Engine(const RunPlan &plan, RunListener &listener);
    // A worker still running is killed and waited for: none is left behind.
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Starts as many workers as jobs allows; again as workers end.
    void start();
    // Readable whenever a worker has something to say: poll it, or watch it
    // with a QSocketNotifier, and call process().
    int descriptor() const;
    // Handles everything that is ready, waiting for something up to wait.
    void process(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Watches fd too: process() calls onReadable when it is readable (or
    // hung up). For a front end without an event loop of its own (a signal
    // pipe, an operator's terminal); several may be watched.
    void watch(int fd, std::function<void()> onReadable);
    // fd is watched no more (a terminal at its end would be readable for ever).
    void unwatch(int fd);
    // When process() must be called even if nothing is readable (a stopped
    // worker's grace ends); max() when never.
    std::chrono::milliseconds timeout() const;
    bool done() const;

    // That port's run is interrupted: its worker stops between steps or
    // within a wait, and is killed if it has not after a grace.
    void stop(const QString &port);
    // Every port's: what a stop signal does. No new worker starts; a second
    // call, later than one stop's echoes, kills the workers at once.
    void stopAll();

    // The answer to the question the port's run waits on (operatorAsked);
    // ignored when it waits on none.
    void answer(const QString &port, const OperatorAnswer &answer);

    // The unit read on port may be tested (RunPlan::admission); ignored when
    // it waits for none.
    void admit(const QString &port);
    // It may not, for why: its run ends before its first step, aborted with
    // why as its reason, and is told as a port that failed ("requires").
    void refuse(const QString &port, const QString &why);

    RunSummary summary() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The engine driven until done, the way a command line front end does:
// a readable wakeFd (a signal pipe) calls onWake.
RunSummary runToEnd(Engine &engine, int wakeFd = -1, const std::function<void()> &onWake = {});

// A helper program of the front ends', named name: beside the front end's
// executable (a build tree, or a program installed with it), else where the
// package installs it.
QString helperProgram(const QString &name);
// The worker program, such a helper.
QString workerProgram();

// The trace file of port in dir: one file a port, '/' in a path made '_'.
QString traceFile(const QString &dir, const QString &port);
