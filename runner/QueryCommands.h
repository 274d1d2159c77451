// zentu-run history SERIAL, failures and runs: their command lines, and what
// the records hold written as a table, CSV or JSON.
#pragma once

#include <QStringList>

// arguments: the command line after the program name, the command first.
// Returns the exit status.
int runQuery(const QStringList &arguments);
bool isQueryCommand(const QString &word);
// The commands' usage lines, for the runner's help.
QString queryUsages();
