// What a port is: a device, or a name the simulator registered in the port
// directory, as the model or replaying a trace (docs/records.md).
#pragma once

#include "model/Outcome.h"

#include <QString>

// As the library's own look-up finds the registration, with what its
// simulator says it is; the port is never opened. A path, a name no live
// simulator holds, or a kind this runner does not know, is a device.
RunLine portLine(const QString &port);
