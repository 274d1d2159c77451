// The ports the set-up dialog offers: registered simulators, then real serial
// ports (ttyS*, ttyUSB*, ttyACM*), each a name openCom takes and that the
// caller's buffer can take back (isRegistrationName).
#pragma once

#include <string>
#include <vector>

namespace zentu {

std::vector<std::string> availablePortNames();

} // namespace zentu
