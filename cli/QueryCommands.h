// zentu-run history SERIAL, failures, runs and report: their command lines, and what
// the records hold written as a table, CSV or JSON.
#pragma once

#include <QStringList>

#include <functional>

struct RecordsSource;
struct RunFilter;

// Writes the report from source, with the runs filter counts, to file; empty,
// or why not. Only zentu-report draws it (it needs Qt's widgets).
using ReportWriter = std::function<QString(const RecordsSource &source, const RunFilter &filter,
                                           const QString &file)>;

// arguments: the command line after the program name, the command first.
// Returns the exit status.
int runQuery(const QStringList &arguments, const ReportWriter &writeReport = {});
bool isQueryCommand(const QString &word);
// The commands' usage lines, for the runner's help.
QString queryUsages();
