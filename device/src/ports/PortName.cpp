#include "PortName.h"

#include "FileDescriptor.h"
#include "LineSplitter.h"
#include "PortDirectory.h"

#include <cerrno>
#include <charconv>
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

// A simulator holds its lock for as long as it runs: a lock we could share
// is nobody's, and the link beside it is left over from one that was killed.
bool heldByLiveSimulator(const std::string &lockPath)
{
    FileDescriptor fd(::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    struct stat st = {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        flock(fd.get(), LOCK_UN); // at once: a simulator starting now must not find it taken
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace

std::optional<std::string> resolvePortName(std::string_view name, const RegistryLookup &registered)
{
    if (name.empty() || name.size() > MaxPortName || name.find("..") != std::string_view::npos ||
        hasControlByte(name))
        return std::nullopt;
    if (name.find('/') != std::string_view::npos)
        return std::string(name);
    if (registered) {
        if (auto path = registered(std::string(name)))
            return path;
    }
    if (auto n = comNumber(name))
        return "/dev/ttyS" + std::to_string(*n - 1);
    return "/dev/" + std::string(name);
}

std::optional<std::string> registeredPort(const std::string &name)
{
    auto path = registeredPortPath(name);
    if (!path)
        return std::nullopt;
    struct stat link = {};
    struct stat target = {};
    if (lstat(path->c_str(), &link) != 0 || !S_ISLNK(link.st_mode) ||
        stat(path->c_str(), &target) != 0 || !heldByLiveSimulator(registrationLockPath(*path)))
        return std::nullopt;
    return path;
}

} // namespace zentu
