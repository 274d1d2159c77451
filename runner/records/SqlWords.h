// The model's names as the records' SQL spells them, so that a statement
// says 'pass' where the model does, and never again by hand.
#pragma once

#include "model/Outcome.h"

#include <QString>

// A name as SQL's literal: 'pass'.
inline QString sqlWord(const char *name)
{
    return u'\'' + QLatin1StringView(name) + u'\'';
}
inline QString sqlWord(StepOutcome outcome)
{
    return sqlWord(outcomeWord(outcome));
}
inline QString sqlWord(RunStatus status)
{
    return sqlWord(statusWord(status));
}
inline QString sqlWord(RunLine line)
{
    return sqlWord(lineWord(line));
}

// A passing run of the runs r ("r.", "NEW.", "" for a table's own), as a
// condition: the one rule of runResult's pass (docs/records.md).
inline QString passingRun(const QString &r = QStringLiteral("r."))
{
    return r + QStringLiteral("status = ") + sqlWord(RunStatus::Complete) +
           QStringLiteral(" AND ") + r + QStringLiteral("result = ") + sqlWord(StepOutcome::Pass);
}
