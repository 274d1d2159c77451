// Port name to device path: a path, a registered simulator, COMn, /dev/NAME.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// The longest port argument openCom takes, a path or a name; a registered
// name is shorter still (isRegistrationName).
constexpr std::size_t MaxPortArgument = 255;

// A path a name stands for, none, or that it could not be told (failed:
// the port directory is unusable, someone else's say, or could not be read
// for want of a descriptor).
struct PortLookup
{
    std::optional<std::string> path;
    bool failed = false;
    // A registration's: what the simulator holding it wrote in its lock
    // (the first line: "simulator", "replay"), so that a host tells its
    // port from a device's without reading the lock itself.
    std::string kind = {};
};

// Answers the terminal of the simulator that holds a bare name.
using RegistryLookup = std::function<PortLookup(const std::string &name)>;

// The path a port name stands for, in the order of docs/protocol.md: a path,
// a registered simulator, COMn, /dev/NAME. No path when the name is refused
// (empty, too long, holding ".." or a control byte); failed, never another
// rule's path, when the registry could not be asked.
PortLookup resolvePortName(std::string_view name, const RegistryLookup &registered);

// The terminal of a running simulator registered as name: a symbolic link in
// the private port directory whose absolute target exists and whose lock a
// simulator holds. A stale link (its simulator gone), or a name no simulator
// may register (isRegistrationName), counts as none. All of it is read
// relative to one descriptor of the directory.
PortLookup registeredPort(const std::string &name);

} // namespace zentu
