// What stops a run: Ctrl-C, a kill or timeout(1), a terminal or ssh session
// that goes away. A front end catches them and stops its engine; a worker
// stops its run.
#pragma once

#include <csignal>

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
