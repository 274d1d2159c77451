// The checks a port's path passes before anything opens it.
#pragma once

#include "OpenError.h"

#include <string>

namespace zentu {

// Refuses, before any open, a path that is not a character device, so that a
// regular file, a directory or a FIFO is never opened at all.
OpenError checkPortPath(const std::string &path);

} // namespace zentu
