#include "PortDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zentu {

namespace {

struct Location
{
    std::string path;
    std::string parentToMake; // ~/.cache, which a fresh account may lack
};

// The runtime directory logind makes at login: only root can make it, so
// nobody else can have taken it first. None when it is missing or not ours.
std::optional<std::string> loginRuntimeDirectory()
{
    const std::string path = "/run/user/" + std::to_string(getuid());
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return std::nullopt;
    return path;
}

std::string homeDirectory()
{
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry = {};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || *found->pw_dir != '/')
        return {};
    return found->pw_dir;
}

// Part of the name, so that a home shared by several machines does not share
// registrations, which name terminals of one machine.
std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string host = name;
    std::replace(host.begin(), host.end(), '/', '_');
    return host;
}

Location portDirectoryLocation()
{
    if (const char *dir = std::getenv("ZENTU_PORT_DIR"); dir && *dir)
        return {dir, {}};
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return {std::string(runtime) + "/zentu", {}};
    if (auto runtime = loginRuntimeDirectory())
        return {*runtime + "/zentu", {}};
    // Never a name in a directory all users share, such as /tmp: another
    // user could make it first.
    const std::string home = homeDirectory();
    if (home.empty())
        return {};
    const std::string host = hostName();
    return {home + "/.cache/zentu" + (host.empty() ? "" : "-" + host), home + "/.cache"};
}

} // namespace

std::string portDirectoryPath()
{
    return portDirectoryLocation().path;
}

FileDescriptor openPortDirectory(bool create)
{
    const Location location = portDirectoryLocation();
    const std::string &path = location.path;
    if (path.empty()) {
        errno = ENOENT;
        return {};
    }
    if (create && !location.parentToMake.empty() &&
        mkdir(location.parentToMake.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // O_NOFOLLOW: a symlink in its place pointing elsewhere is not our directory.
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

bool isRegistrationName(std::string_view name)
{
    const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
    return printable && !name.empty() && name.size() <= MaxRegistrationName &&
           name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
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
