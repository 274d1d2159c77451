// zentu-run report --html FILE: the records' report written as one HTML page.
#pragma once

#include <QString>

struct RecordsSource;
struct RunFilter;

// Reads what the report shows from source and writes the page to file (whole,
// or not at all). Needs a QApplication. Empty, or why not.
QString writeReport(const RecordsSource &source, const RunFilter &filter, const QString &file);
