/*
 * Fans each engine event out to every added listener, with the same arguments and in the order
 * added; owned and borrowed listeners are called alike.
 */
#include "RunListener.h"

void Listeners::portStarted(const UnitRun &run)
{
    // all_ holds both kinds; owned_ only keeps the owned ones alive and is never walked.
    for (RunListener *l : all_)
        l->portStarted(run);
}

void Listeners::portFailed(const QString &port, const QString &what, const QString &error)
{
    for (RunListener *l : all_)
        l->portFailed(port, what, error);
}

void Listeners::unitRead(const UnitRun &run)
{
    for (RunListener *l : all_)
        l->unitRead(run);
}

void Listeners::step(const StepRecord &step)
{
    for (RunListener *l : all_)
        l->step(step);
}

void Listeners::operatorAsked(const OperatorQuestion &question)
{
    for (RunListener *l : all_)
        l->operatorAsked(question);
}

void Listeners::runEnded(const UnitRun &run)
{
    for (RunListener *l : all_)
        l->runEnded(run);
}

void Listeners::finished(bool interrupted)
{
    for (RunListener *l : all_)
        l->finished(interrupted);
}
