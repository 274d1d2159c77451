// What the engine tells a front end, a report or a store as a run goes on.
// Each callback comes on the thread that drives the engine, in the order the
// run's events happened on each port.
#pragma once

#include "OperatorQuestion.h"
#include "StepRecord.h"
#include "UnitRun.h"

#include <QString>

#include <memory>
#include <vector>

class RunListener
{
public:
    virtual ~RunListener() = default;
    // A worker took the port's run: run has its id, port, label and start.
    virtual void portStarted(const UnitRun &) {}
    // what: "openCom" when the port would not open, "run" when its worker
    // could not start or was lost.
    virtual void portFailed(const QString & /*port*/, const QString & /*what*/,
                            const QString & /*error*/)
    {
    }
    // What the device said of itself once its port opened.
    virtual void unitRead(const UnitRun &) {}
    virtual void step(const StepRecord &) {}
    // The port's run waits for its operator: Engine::answer() goes on with it.
    virtual void operatorAsked(const OperatorQuestion &) {}
    // The port's run is over and its worker gone; run holds every step.
    virtual void runEnded(const UnitRun &) {}
    virtual void finished(bool /*interrupted*/) {}
};

// Hands every event to each of its listeners, in the order they were added.
class Listeners : public RunListener
{
public:
    void add(RunListener *listener) { all_.push_back(listener); }
    void add(std::unique_ptr<RunListener> listener)
    {
        all_.push_back(listener.get());
        owned_.push_back(std::move(listener));
    }
    void portStarted(const UnitRun &run) override;
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void unitRead(const UnitRun &run) override;
    void step(const StepRecord &step) override;
    void operatorAsked(const OperatorQuestion &question) override;
    void runEnded(const UnitRun &run) override;
    void finished(bool interrupted) override;

private:
    std::vector<RunListener *> all_;
    std::vector<std::unique_ptr<RunListener>> owned_;
};
