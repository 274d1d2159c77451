#include "Outcome.h"

const char *outcomeWord(StepOutcome outcome)
{
    switch (outcome) {
    case StepOutcome::Pass:
        return "pass";
    case StepOutcome::Fail:
        return "fail";
    case StepOutcome::Error:
        return "error";
    }
    return "";
}

QString outcomeName(StepOutcome outcome)
{
    return QString::fromLatin1(outcomeWord(outcome));
}

StepOutcome outcomeFromName(QStringView name)
{
    if (name == u"pass")
        return StepOutcome::Pass;
    if (name == u"fail")
        return StepOutcome::Fail;
    return StepOutcome::Error;
}

QString statusName(RunStatus status)
{
    switch (status) {
    case RunStatus::Complete:
        return QStringLiteral("complete");
    case RunStatus::Aborted:
        return QStringLiteral("aborted");
    case RunStatus::Interrupted:
        return QStringLiteral("interrupted");
    case RunStatus::Refused:
        return QStringLiteral("refused");
    }
    return {};
}

RunStatus statusFromName(QStringView name)
{
    if (name == u"complete")
        return RunStatus::Complete;
    if (name == u"aborted")
        return RunStatus::Aborted;
    if (name == u"refused")
        return RunStatus::Refused;
    return RunStatus::Interrupted;
}

QString lineName(RunLine line)
{
    switch (line) {
    case RunLine::Device:
        return QStringLiteral("device");
    case RunLine::Simulator:
        return QStringLiteral("simulator");
    case RunLine::Replay:
        return QStringLiteral("replay");
    }
    return {};
}

RunLine lineFromName(QStringView name)
{
    if (name == u"simulator")
        return RunLine::Simulator;
    if (name == u"replay")
        return RunLine::Replay;
    return RunLine::Device;
}
