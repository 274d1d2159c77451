#include "PortListing.h"

#include "FileDescriptor.h"
#include "PortDirectory.h"
#include "PortName.h"
#include "PortPath.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace zentu {

namespace {

bool isSerialPortName(const std::string &name)
{
    return name.starts_with("ttyS") || name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

// Opening a simulator's terminal has no side effect, unlike raising a UART's
// modem lines, so a registration can be checked for a real terminal.
bool leadsToTerminal(const std::string &path)
{
    if (checkPortPath(path) != OpenError::None)
        return false;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return errno == EBUSY; // held exclusively, as only a terminal is
    return isatty(fd.get());
}

std::vector<std::string> registeredNames()
{
    std::vector<std::string> names;
    auto dir = privatePortDirectory(false);
    if (!dir)
        return names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(*dir, error)) {
        const std::string name = entry.path().filename().string();
        auto path = registeredPort(name).path;
        if (path && leadsToTerminal(*path))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::vector<std::string> availablePortNames()
{
    std::vector<std::string> names = registeredNames();
    std::vector<std::string> system;
    // Qt already leaves out ttyS nodes with no UART behind them. A real
    // port's name comes back through the caller's buffer just as a
    // registered one does, so the same rule says which fit.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const std::string name = info.portName().toStdString();
        if (isSerialPortName(name) && isRegistrationName(name) &&
            std::find(names.begin(), names.end(), name) == names.end())
            system.push_back(name);
    }
    std::sort(system.begin(), system.end());
    names.insert(names.end(), system.begin(), system.end());
    return names;
}

} // namespace zentu
