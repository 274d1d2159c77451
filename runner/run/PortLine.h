// What a port is: a device, or a name the simulator registered in the port
// directory, as the model or replaying a trace (docs/records.md).
#pragma once

#include "model/Outcome.h"

#include <QString>

// Read from the registration's lock file, where the simulator writes what it
// is; the port is never opened. A path, a name no live simulator holds, or a
// lock that says nothing this runner knows, is a device.
RunLine portLine(const QString &port);
