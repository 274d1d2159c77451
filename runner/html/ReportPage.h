// The records' report as one HTML page that needs nothing from anywhere:
// styles in it, charts in it as SVG images, no script.
#pragma once

#include "records/ReportQueries.h"
#include "records/Yield.h"

#include <QDateTime>

struct ReportInput
{
    QString source;           // what was read: a file, or a server's host and database
    QStringList filter;       // the filters, as the command line gave them
    QDateTime generated;      // UTC
    YieldRows yield;          // per station and script
    YieldRows yieldByDay;     // the same per day
    StepFailures failing;     // failingSteps
    ReportFigures figures;    // reportFigures
    int simulatedLeftOut = 0; // runs on a simulator or a replay the filter left out
};

// Needs a QApplication: the charts are drawn with Qt Charts.
QByteArray reportHtml(const ReportInput &input);
