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

std::string linkTarget(int dir, const std::string &name)
{
    char target[PATH_MAX];
    ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

std::string baseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// The lock of each name this process has registered, held until it ends:
// the library takes a link for a registration only while its lock is held.
std::map<std::string, FileDescriptor> &heldLocks()
{
    static std::map<std::string, FileDescriptor> locks;
    return locks;
}

enum class LockResult { Held, Busy, Failed };

LockResult holdLock(int dir, const std::string &lockPath, std::string &error)
{
    if (heldLocks().count(lockPath))
        return LockResult::Held;
    FileDescriptor fd(
        ::openat(dir, baseName(lockPath).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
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
    explicit DirectoryLock(int dir) : dir_(dir) { flock(dir_, LOCK_EX); }
    ~DirectoryLock() { flock(dir_, LOCK_UN); }
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

private:
    int dir_;
};

} // namespace

RegisterResult registerPort(const std::string &name, const std::string &ttyPath,
                            const std::string &kind)
{
    // Everything below is relative to this one descriptor: the directory
    // cannot be swapped for another between its check and its use.
    FileDescriptor dir = openPortDirectory(true);
    const std::string dirPath = portDirectoryPath();
    if (!dir && dirPath.empty())
        return {RegisterResult::Failed,
                {},
                "no port directory: set ZENTU_PORT_DIR, XDG_RUNTIME_DIR or HOME"};
    if (!dir)
        return {RegisterResult::Failed,
                {},
                "port directory " + dirPath +
                    " is unusable: it must be a directory of this user with no access for "
                    "group or others"};
    const std::string linkPath = dirPath + "/" + name;
    DirectoryLock lock(dir.get());

    std::string error;
    switch (holdLock(dir.get(), registrationLockPath(linkPath), error)) {
    case LockResult::Held:
        break;
    case LockResult::Busy: {
        const std::string target = linkTarget(dir.get(), name);
        return {RegisterResult::Held,
                {},
                name + " is held by a running simulator" +
                    (target.empty() ? "" : " (" + linkPath + " -> " + target + ")")};
    }
    case LockResult::Failed:
        return {RegisterResult::Failed, {}, error};
    }
    // Written whole before the link is there, so a reader that finds the name finds its kind.
    const int held = heldLocks()[registrationLockPath(linkPath)].get();
    const std::string line = kind + "\n";
    if (ftruncate(held, 0) != 0 ||
        pwrite(held, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
        return {RegisterResult::Failed,
                {},
                registrationLockPath(linkPath) + ": " + std::strerror(errno)};

    if (symlinkat(ttyPath.c_str(), dir.get(), name.c_str()) == 0)
        return {RegisterResult::Registered, linkPath, {}};
    if (errno != EEXIST)
        return {RegisterResult::Failed, {}, linkPath + ": " + std::strerror(errno)};

    struct stat st
    {
    };
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode))
        return {RegisterResult::Failed, {}, linkPath + " exists and is not a registration"};

    // We hold the name's lock, so the link is stale: left behind by a
    // simulator that was killed, whatever terminal its number leads to now.
    if (unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return {RegisterResult::Failed, {}, linkPath + ": " + std::strerror(errno)};
    if (symlinkat(ttyPath.c_str(), dir.get(), name.c_str()) != 0)
        return {RegisterResult::Failed, {}, linkPath + ": " + std::strerror(errno)};
    return {RegisterResult::Registered, linkPath, {}};
}

void unregisterPort(const std::string &linkPath, const std::string &ttyPath)
{
    if (linkPath.empty())
        return;
    if (FileDescriptor dir = openPortDirectory(false)) {
        DirectoryLock lock(dir.get());
        const std::string name = baseName(linkPath);
        if (linkTarget(dir.get(), name) == ttyPath)
            unlinkat(dir.get(), name.c_str(), 0);
    }
}

} // namespace zentu::sim
