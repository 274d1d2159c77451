// A port name registered in the port directory: a symbolic link NAME pointing
// at the simulator's pseudo-terminal, which the library resolves.
#pragma once

#include <string>

namespace zentu::sim {

struct RegisterResult
{
    enum Status { Registered, Held, Failed } status = Failed;
    std::string linkPath; // when registered
    std::string message;  // when held or failed
};

// Creates the link; a stale one (its target gone or not a terminal) is
// replaced, a live one is left alone and reported as held.
RegisterResult registerPort(const std::string &name, const std::string &ttyPath);

// Removes the link, but only while it still points at ttyPath: a name taken
// over by another simulator stays registered.
void unregisterPort(const std::string &linkPath, const std::string &ttyPath);

} // namespace zentu::sim
