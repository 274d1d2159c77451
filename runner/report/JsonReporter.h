// JSON lines: one object a step.
#pragma once

#include "model/RunListener.h"

#include <QJsonObject>

#include <cstdio>

struct StepRecord;

// One JSON object a step, as --json writes it and the tests read it back.
QJsonObject toJson(const StepRecord &step);

class JsonReporter : public RunListener
{
public:
    explicit JsonReporter(std::FILE *out) : out_(out) {}
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;

private:
    std::FILE *out_;
};
