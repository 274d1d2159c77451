// The text of the window's lists of runs, in its words: the last units
// tested, and the history of one.
#pragma once

#include "records/Queries.h"

#include <QString>

class QDateTime;
class UnitRun;

// A recent run as its list shows it: when (today's by the time alone), the
// serial, and below them the result's word.
QString recentText(const QString &serial, const QString &word, const QDateTime &when);

// A run as the queries name what it came to (runResult), as the panel shows it.
QString storedWord(const QString &result, const QString &status);

// A run of the unit's history from the records: when, the result, where, and
// a line for each step that did not pass at first.
QString historyText(const HistoryRun &run);
// A run this window made, for a window that keeps no records.
QString historyText(const UnitRun &run);
