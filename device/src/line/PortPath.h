// The checks a port's path passes before anything opens it: opening a device
// can have side effects (a console switched, a pseudo-terminal made), so what
// is refused is refused from its stat alone.
#pragma once

#include "OpenError.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace zentu {

// Refuses, before any open, a path that is not a terminal the library may
// take: anything but a character device (a regular file, a directory, a FIFO
// is never opened), a character device outside the tty class, and the
// terminals that belong to the machine or the caller (see checkDevice).
OpenError checkPortPath(const std::string &path);

// The same on stat data. Refused: /dev/tty, /dev/console, /dev/ptmx, the
// virtual consoles /dev/tty0../dev/tty63, the caller's controlling terminal
// (controlling, 0 for none), and any character device whose
// sysRoot/dev/char/MAJOR:MINOR/subsystem is not the tty class. Where sysfs
// does not know the device (no sysfs, a container's own pseudo-terminals)
// the class is not known here, and isatty after the open stays the guard.
OpenError checkDevice(const struct stat &st, dev_t controlling, const std::string &sysRoot);

// Unix98 pseudo-terminal slaves (/dev/pts/N), majors 136 to 143.
bool isPseudoTerminal(dev_t device);

// True for the terminals no serial line can be: the controlling-terminal
// alias, the console, the pseudo-terminal multiplexer, the virtual consoles.
bool isReservedTerminal(dev_t device);

// The controlling terminal of this process (tty_nr of /proc/self/stat), 0 for none.
dev_t controllingTerminal();

} // namespace zentu
