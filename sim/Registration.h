// A port name registered in the port directory: a symbolic link NAME pointing
// at the simulator's pseudo-terminal, which the library resolves, and the
// lock beside it that proves the simulator is alive.
#pragma once

#include <string>

namespace zentu::sim {

struct RegisterResult
{
    enum Status { Registered, Held, Failed } status = Failed;
    std::string linkPath; // when registered
    std::string message;  // when held or failed
};

// What a simulator writes in its registration's lock: the line a runner
// records its runs on the name as (docs/records.md). The runner's names,
// spelled here too: the simulator links nothing of the runner's, and a
// runner reads any other word as a device.
inline constexpr char SimulatorKind[] = "simulator";
inline constexpr char ReplayKind[] = "replay";

// Takes the name's lock (registrationLockPath) and keeps it until the
// process ends, writes kind in it (SimulatorKind or ReplayKind; the library
// reads only the lock), then
// creates the link. A name whose lock another simulator holds is reported as
// held; a link nobody's lock guards is stale and replaced.
RegisterResult registerPort(const std::string &name, const std::string &ttyPath,
                            const std::string &kind);

// Removes the link, but only while it still points at ttyPath: a name taken
// over by another simulator stays registered.
void unregisterPort(const std::string &linkPath, const std::string &ttyPath);

} // namespace zentu::sim
