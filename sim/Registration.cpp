#include "Registration.h"

#include "FileDescriptor.h"
#include "PortDirectory.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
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

// The lock of each name this process has registered, held until it ends:
// the library takes a link for a registration only while its lock is held.
std::map<std::string, FileDescriptor> &heldLocks()
{
    static std::map<std::string, FileDescriptor> locks;
    return locks;
}

enum class LockResult { Held, Busy, Failed };

LockResult holdLock(const std::string &lockPath, std::string &error)
{
    if (heldLocks().count(lockPath))
        return LockResult::Held;
    FileDescriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st
    {
    };
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = lockPath + ": " + (!fd ? std::strerror(errno) : "not a regular file");
        return LockResult::Failed;
    }
    // A library checking the name holds a shared lock for a moment; a
    // simulator holds it for good. A few tries tell the two apart.
    for (int attempt = 0;; ++attempt) {
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            heldLocks()[lockPath] = std::move(fd);
            return LockResult::Held;
        }
        if (errno != EWOULDBLOCK || attempt == 20) {
            const bool busy = errno == EWOULDBLOCK;
            error = lockPath + ": " + std::strerror(errno);
            return busy ? LockResult::Busy : LockResult::Failed;
        }
        usleep(5000);
    }
}

// Held while checking and linking, so two simulators starting together
// cannot both take a stale name.
class DirectoryLock
{
public:
    explicit DirectoryLock(const std::string &dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_)
            flock(fd_.get(), LOCK_EX);
    }

private:
    FileDescriptor fd_;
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

    std::string error;
    switch (holdLock(registrationLockPath(linkPath), error)) {
    case LockResult::Held:
        break;
    case LockResult::Busy: {
        const std::string target = linkTarget(linkPath);
        return {RegisterResult::Held,
                {},
                name + " is held by a running simulator" +
                    (target.empty() ? "" : " (" + linkPath + " -> " + target + ")")};
    }
    case LockResult::Failed:
        return {RegisterResult::Failed, {}, error};
    }

    if (symlink(ttyPath.c_str(), linkPath.c_str()) == 0)
        return {RegisterResult::Registered, linkPath, {}};
    if (errno != EEXIST)
        return {RegisterResult::Failed, {}, linkPath + ": " + std::strerror(errno)};

    struct stat st
    {
    };
    if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return {RegisterResult::Failed, {}, linkPath + " exists and is not a registration"};

    // We hold the name's lock, so the link is stale: left behind by a
    // simulator that was killed, whatever terminal its number leads to now.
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
