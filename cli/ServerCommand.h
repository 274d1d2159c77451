// zentu-run server setup: the central server made ready by its owner, with
// nothing to forward, and the grants its stations and readers need.
#pragma once

#include <QStringList>

// arguments: the command line after the program name, "server" first.
// Returns the exit status: 0 done, 2 a usage error or a refusal.
int runServer(const QStringList &arguments);

constexpr const char *ServerUsage =
    "zentu-run server setup --db URI [--station-role ROLE] [--reader-role ROLE]";
