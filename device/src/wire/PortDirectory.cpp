#include "PortDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu {

std::string portDirectoryPath()
{
    if (const char *dir = std::getenv("ZENTU_PORT_DIR"); dir && *dir)
        return dir;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/zentu";
    return "/tmp/zentu-" + std::to_string(getuid());
}

std::optional<std::string> privatePortDirectory(bool create)
{
    std::string path = portDirectoryPath();
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    struct stat st
    {
    };
    // lstat: a symlink in /tmp pointing elsewhere is not our directory.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return path;
}

std::optional<std::string> registeredPortPath(const std::string &name)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    auto dir = privatePortDirectory(false);
    if (!dir)
        return std::nullopt;
    return *dir + "/" + name;
}

std::string registrationLockPath(const std::string &linkPath)
{
    const std::size_t slash = linkPath.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return linkPath.substr(0, base) + "." + linkPath.substr(base) + ".lock";
}

} // namespace zentu
