/*
 * Decides from stat data alone whether a path names a terminal the serial line may open.
 * checkPortPath stats the path, reads the controlling terminal from /proc/self/stat and passes
 * both to checkDevice. checkDevice refuses anything but a character device, the reserved terminals
 * and the caller's own terminal, then asks sysfs for the device's class through ttyClassOf.
 * Pseudo-terminal majors count as tty without looking at sysfs, and a device sysfs does not know
 * stays Unknown, which checkDevice lets through.
 */
#include "PortPath.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zentu {

namespace {

constexpr unsigned VirtualConsoleMajor = 4; // tty0..tty63; ttyS* share the major from 64 on
constexpr unsigned LastVirtualConsole = 63;
constexpr unsigned TtyAuxMajor = 5; // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned LastTtyAuxMinor = 2;
constexpr unsigned FirstPtsMajor = 136; // Unix98 pseudo-terminal slaves
constexpr unsigned LastPtsMajor = 143;

enum class TtyClass { Tty, Other, Unknown };

TtyClass ttyClassOf(dev_t device, const std::string &sysRoot)
{
    if (isPseudoTerminal(device))
        return TtyClass::Tty;
    const std::string chars = sysRoot + "/dev/char";
    if (access(chars.c_str(), F_OK) != 0)
        return TtyClass::Unknown;
    const std::string link = chars + "/" + std::to_string(major(device)) + ":" +
                             std::to_string(minor(device)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n <= 0)
        return TtyClass::Unknown; // a container's own pseudo-terminals, say
    const std::string_view path(target, std::size_t(n));
    // The subsystem link ends in the class name, so "../../class/tty" gives "tty"; with no slash,
    // npos + 1 wraps to 0 and the whole target is compared.
    return path.substr(path.rfind('/') + 1) == "tty" ? TtyClass::Tty : TtyClass::Other;
}

} // namespace

bool isPseudoTerminal(dev_t device)
{
    const unsigned m = major(device);
    return m >= FirstPtsMajor && m <= LastPtsMajor;
}

bool isReservedTerminal(dev_t device)
{
    const unsigned m = major(device);
    const unsigned n = minor(device);
    return (m == TtyAuxMajor && n <= LastTtyAuxMinor) ||
           (m == VirtualConsoleMajor && n <= LastVirtualConsole);
}

dev_t controllingTerminal()
{
    std::ifstream file("/proc/self/stat");
    std::string stat;
    std::getline(file, stat);
    // "pid (comm) state ppid pgrp session tty_nr ...": comm may hold anything but its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, ttyNr = 0;
    // tty_nr 0 means no controlling terminal, which is also the value callers read as none.
    if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr) || ttyNr == 0)
        return 0;
    const auto value = static_cast<unsigned long>(ttyNr);
    // tty_nr packs the major into bits 8 to 19 and the minor into bits 0 to 7 and 20 to 31; 34816
    // (0x8800) gives major 136, minor 0, the first pseudo-terminal.
    return makedev((value >> 8) & 0xfff, (value & 0xff) | ((value >> 12) & 0xfff00));
}

OpenError checkDevice(const struct stat &st, dev_t controlling, const std::string &sysRoot)
{
    if (!S_ISCHR(st.st_mode))
        return OpenError::NotTty;
    if (isReservedTerminal(st.st_rdev) || (controlling != 0 && st.st_rdev == controlling))
        return OpenError::NotTty;
    return ttyClassOf(st.st_rdev, sysRoot) == TtyClass::Other ? OpenError::NotTty : OpenError::None;
}

OpenError checkPortPath(const std::string &path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return openErrorFromErrno(errno);
    return checkDevice(st, controllingTerminal(), "/sys");
}

} // namespace zentu
