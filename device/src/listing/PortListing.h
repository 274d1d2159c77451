// The ports the set-up dialog offers: registered simulators, then real serial
// ports (ttyS*, ttyUSB*, ttyACM*), each a name openCom takes and of at most 9
// characters, since the caller's buffer holds no more.
#pragma once

#include <string>
#include <vector>

namespace zentu {

std::vector<std::string> availablePortNames();

} // namespace zentu
