#include "Registration.h"

#include "PortDirectory.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu::sim {

namespace {

std::string linkTarget(const std::string &linkPath)
{
    char target[PATH_MAX];
    ssize_t n = readlink(linkPath.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// A live registration leads to a terminal. One we may not open is counted as
// live: better to refuse a name than to take it from a running simulator.
bool leadsToTerminal(const std::string &linkPath)
{
    struct stat st
    {
    };
    if (stat(linkPath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    int fd = ::open(linkPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT && errno != ENXIO && errno != ENODEV;
    const bool tty = isatty(fd);
    ::close(fd);
    return tty;
}

// Held while checking and linking, so two simulators starting together
// cannot both take a stale name.
class DirectoryLock
{
public:
    explicit DirectoryLock(const std::string &dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~DirectoryLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

private:
    int fd_;
};

} // namespace

RegisterResult registerPort(const std::string &name, const std::string &ttyPath)
{
    auto dir = privatePortDirectory(true);
    if (!dir)
        return {RegisterResult::Failed,
                {},
                "port directory " + portDirectoryPath() +
                    " is unusable: it must be a directory of this user with no access for "
                    "group or others"};
    const std::string linkPath = *dir + "/" + name;
    DirectoryLock lock(*dir);

    if (symlink(ttyPath.c_str(), linkPath.c_str()) == 0)
        return {RegisterResult::Registered, linkPath, {}};
    if (errno != EEXIST)
        return {RegisterResult::Failed, {}, linkPath + ": " + std::strerror(errno)};

    struct stat st
    {
    };
    if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return {RegisterResult::Failed, {}, linkPath + " exists and is not a registration"};
    if (leadsToTerminal(linkPath))
        return {RegisterResult::Held,
                {},
                name + " is held by a running simulator (" + linkPath + " -> " +
                    linkTarget(linkPath) + ")"};

    // Stale: left behind by a simulator that was killed.
    if (unlink(linkPath.c_str()) != 0 && errno != ENOENT)
        return {RegisterResult::Failed, {}, linkPath + ": " + std::strerror(errno)};
    if (symlink(ttyPath.c_str(), linkPath.c_str()) != 0)
        return {RegisterResult::Failed, {}, linkPath + ": " + std::strerror(errno)};
    return {RegisterResult::Registered, linkPath, {}};
}

void unregisterPort(const std::string &linkPath, const std::string &ttyPath)
{
    if (linkPath.empty())
        return;
    if (auto dir = privatePortDirectory(false)) {
        DirectoryLock lock(*dir);
        if (linkTarget(linkPath) == ttyPath)
            unlink(linkPath.c_str());
    }
}

} // namespace zentu::sim
