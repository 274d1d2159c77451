// Where running simulators register their port names, shared by the library
// (which resolves names) and zentu-sim (which registers them).
#pragma once

#include <optional>
#include <string>

namespace zentu {

// $ZENTU_PORT_DIR, else $XDG_RUNTIME_DIR/zentu, else /tmp/zentu-<uid>.
std::string portDirectoryPath();

// Creates the directory (mode 0700) when missing. Returns its path only when
// it is a real directory owned by this user with no group or other access:
// anything else could let another user plant a name in it.
std::optional<std::string> privatePortDirectory(bool create);

// The registration path of a bare name (no '/'), if the directory is usable.
std::optional<std::string> registeredPortPath(const std::string &name);

// The lock file beside a registration: "<dir>/NAME" -> "<dir>/.NAME.lock".
// A simulator holds it (flock, exclusive) for as long as it runs, so a link
// left behind by one that was killed is told apart from a live one even when
// its terminal's number has since gone to some other terminal.
std::string registrationLockPath(const std::string &linkPath);

} // namespace zentu
