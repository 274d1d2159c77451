#include "PortName.h"

#include "FileDescriptor.h"
#include "LineSplitter.h"
#include "PortDirectory.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu {

namespace {

// "COM1" is 1; "COM0", "COM01", "COMx" are not COM names.
std::optional<unsigned long> comNumber(std::string_view name)
{
    constexpr std::string_view prefix = "COM";
    if (!name.starts_with(prefix))
        return std::nullopt;
    std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.front() == '0')
        return std::nullopt;
    unsigned long n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

// No descriptor or memory left: the directory could not be read, which is
// not the same as a name nobody registered.
bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// A simulator holds its lock for as long as it runs: a lock we could share
// is nobody's, and the link beside it is left over from one that was killed.
enum class Lock { Held, Free, Unreadable };

// kind: the lock's first line when it is held, what its simulator said it is.
Lock registrationLock(int dir, const std::string &name, std::string &kind)
{
    FileDescriptor fd(::openat(dir, registrationLockName(name).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return outOfResources(errno) ? Lock::Unreadable : Lock::Free;
    struct stat st = {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Lock::Free;
    if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        flock(fd.get(), LOCK_UN); // at once: a simulator starting now must not find it taken
        return Lock::Free;
    }
    if (errno != EWOULDBLOCK)
        return Lock::Free;
    char text[32];
    const ssize_t n = ::pread(fd.get(), text, sizeof text, 0);
    kind.assign(text, n > 0 ? std::size_t(n) : 0);
    kind.resize(std::min(kind.find_first_of(" \t\r\n"), kind.size()));
    return Lock::Held;
}

} // namespace

PortLookup resolvePortName(std::string_view name, const RegistryLookup &registered)
{
    if (name.empty() || name.size() > MaxPortArgument ||
        name.find("..") != std::string_view::npos || hasControlByte(name))
        return {};
    if (name.find('/') != std::string_view::npos)
        return {std::string(name)};
    if (registered) {
        PortLookup lookup = registered(std::string(name));
        if (lookup.path || lookup.failed)
            return lookup;
    }
    if (auto n = comNumber(name))
        return {"/dev/ttyS" + std::to_string(*n - 1)};
    return {"/dev/" + std::string(name)};
}

PortLookup registeredPort(const std::string &name)
{
    if (!isRegistrationName(name))
        return {};
    FileDescriptor dir = openPortDirectory(false);
    // None yet means no simulator registered anything. Any other reason (the
    // directory is someone else's, not private, a link, or out of reach) is
    // a failure: the name may be registered there, and falling through would
    // open some other port.
    if (!dir)
        return {std::nullopt, errno != ENOENT};
    struct stat link = {};
    if (fstatat(dir.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        return {std::nullopt, outOfResources(errno)};
    if (!S_ISLNK(link.st_mode))
        return {};
    char target[PATH_MAX];
    const ssize_t n = readlinkat(dir.get(), name.c_str(), target, sizeof target);
    // A simulator links its terminal by absolute path; the target is opened
    // by that path, so a later change of the directory cannot redirect it.
    if (n <= 0 || std::size_t(n) == sizeof target || target[0] != '/')
        return {};
    std::string path(target, std::size_t(n));
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return {};
    std::string kind;
    switch (registrationLock(dir.get(), name, kind)) {
    case Lock::Held:
        return {std::move(path), false, std::move(kind)};
    case Lock::Free:
        return {};
    case Lock::Unreadable:
        break;
    }
    return {std::nullopt, true};
}

} // namespace zentu
