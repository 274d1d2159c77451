// zentu-run history SERIAL and zentu-run failures: their command lines, and
// what the records hold written as a table, CSV or JSON.
#pragma once

#include <QStringList>

// arguments: the command line after the program name, the command first.
// Returns the exit status.
int runQuery(const QStringList &arguments);
bool isQueryCommand(const QString &word);
