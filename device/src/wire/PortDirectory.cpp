#include "PortDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

FileDescriptor openPortDirectory(bool create)
{
    const std::string path = portDirectoryPath();
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // O_NOFOLLOW: a symlink in /tmp pointing elsewhere is not our directory.
    FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return {};
    struct stat st = {};
    if (fstat(dir.get(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return {};
    }
    return dir;
}

std::optional<std::string> privatePortDirectory(bool create)
{
    if (!openPortDirectory(create))
        return std::nullopt;
    return portDirectoryPath();
}

bool isRegistrationName(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string registrationLockName(const std::string &name)
{
    return "." + name + ".lock";
}

std::string registrationLockPath(const std::string &linkPath)
{
    const std::size_t slash = linkPath.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return linkPath.substr(0, base) + registrationLockName(linkPath.substr(base));
}

} // namespace zentu
