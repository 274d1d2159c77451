// Shows the set-up dialog through its module, loaded on first use.
#pragma once

#include <optional>
#include <string>

namespace zentu {

struct DialogChoice
{
    std::string port;
    int baud = 0;
};

// Nothing on Cancel, in a host without Qt's widgets, or when the module
// cannot be loaded.
std::optional<DialogChoice> showSetupDialog(int baud);

} // namespace zentu
