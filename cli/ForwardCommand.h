// zentu-run forward: the runs waiting in the station's file sent to the
// central server now, or with --check only counted, for a station's
// monitoring; --retry sends runs set aside again, --drop keeps them here.
#pragma once

#include <QStringList>

// arguments: the command line after the program name, "forward" first.
// Returns the exit status: 0 nothing waits, 1 runs wait, 2 a usage error or
// a misconfiguration.
int runForward(const QStringList &arguments);

constexpr const char *ForwardUsage =
    "zentu-run forward [--db FILE] [--db URI] [--check | --retry [RUN_ID...] | --drop RUN_ID...]";
