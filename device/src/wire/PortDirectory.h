// Where running simulators register their port names, shared by the library
// (which resolves names) and zentu-sim (which registers them).
#pragma once

#include "FileDescriptor.h"

#include <Zentu.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// $ZENTU_PORT_DIR, else $XDG_RUNTIME_DIR/zentu, else /run/user/<uid>/zentu
// when that runtime directory is there and ours, else ~/.cache/zentu-<host>
// ($HOME, or the account's home when unset): each a place no other user can
// take first. Empty when there is no home to put it in.
std::string portDirectoryPath();

// Opens the directory once (creating it, and ~/.cache for the last default,
// mode 0700, when asked) and checks it on that descriptor: a real directory
// owned by this user with no group or other access, since anything else
// could let another user plant a name in it. Names are then resolved relative to the descriptor, so
// the directory cannot be swapped under a lookup. Not open when unusable, errno saying why (ENOENT:
// none yet, or no place for one; EACCES: not private; ELOOP: a link in its place; EMFILE and the
// like: no room).
FileDescriptor openPortDirectory(bool create);

// The directory's path when it is usable; the simulator's messages name it.
std::optional<std::string> privatePortDirectory(bool create);

// A registered name comes back to the host through openSetupDialog's buffer,
// so it must fit a library text.
constexpr std::size_t MaxRegistrationName = ZENTU_TEXT_MAX;

// True for a name a simulator may register and the library looks up: 1 to
// MaxRegistrationName printable ASCII bytes, no blank, no '/' (a path), no
// "..", and no leading '.' (the lock files).
// ASCII because the name crosses the library as Windows-1252 but is a file
// name here, and only ASCII is the same bytes in both.
bool isRegistrationName(std::string_view name);

// The lock file beside a registration: "NAME" -> ".NAME.lock", and the same
// for a path, "<dir>/NAME" -> "<dir>/.NAME.lock". A simulator holds it
// (flock, exclusive) for as long as it runs, so a link left behind by one
// that was killed is told apart from a live one even when its terminal's
// number has since gone to some other terminal.
std::string registrationLockName(const std::string &name);
std::string registrationLockPath(const std::string &linkPath);

} // namespace zentu
