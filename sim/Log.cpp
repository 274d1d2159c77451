#include "Log.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu::sim {

namespace {

constexpr std::string_view Prefix = "zentu-sim: ";
constexpr std::string_view Cut = "...";

} // namespace

Log::Log(int fd) : fd_(fd)
{
    struct stat st = {};
    if (fstat(fd, &st) != 0)
        return;
    socket_ = S_ISSOCK(st.st_mode);
    // Regular files and block devices never leave a writer waiting on a reader.
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        own_.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
}

void Log::write(std::string_view text)
{
    if (dropped_ > 0 && put("zentu-sim: log: " + std::to_string(dropped_) +
                            " lines dropped while nobody read the log\n"))
        dropped_ = 0;
    std::string line(Prefix);
    line.append(text.substr(0, MaxLine - Prefix.size() - 1));
    if (text.size() > MaxLine - Prefix.size() - 1)
        line.replace(line.size() - Cut.size(), Cut.size(), Cut);
    line.push_back('\n');
    // After the count, never before it: the note stays in its place.
    if (dropped_ > 0 || !put(line))
        ++dropped_;
}

bool Log::put(std::string_view line)
{
    for (;;) {
        ssize_t n = 0;
        if (own_)
            n = ::write(own_.get(), line.data(), line.size());
        else if (socket_)
            n = ::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        else
            n = ::write(fd_, line.data(), line.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A terminal may take part of a line; the rest is lost with it.
        return n > 0;
    }
}

} // namespace zentu::sim
