// The shift's history as the runs table holds it, read through its indexes:
// every statement starts from the runs of the shift (runs_by_start), never
// the whole table.
#pragma once

#include "LineState.h"

class CentralDatabase;

struct HistoryWindow
{
    QDateTime shiftStart, now;
    bool includeSimulated = false;
};

// Empty, or why it could not be read.
QString readHistory(CentralDatabase &db, const HistoryWindow &window, LineHistory &history);

// The start of the shift now is in: the latest of the day's boundaries (local
// times, "06:00") at or before now, yesterday's last when none is yet.
QDateTime shiftStart(const QList<QTime> &boundaries, const QDateTime &now);
