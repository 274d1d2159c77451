// Shows the set-up dialog through its module, loaded on first use.
#pragma once

#include "DialogModule.h"

#include <optional>

namespace zentu {

// Nothing on Cancel, in a host without Qt's widgets, or when the module
// cannot be loaded.
std::optional<DialogChoice> showSetupDialog(int baud);

} // namespace zentu
