/*
 * Creates one non-blocking inotify instance on the first watch and keeps it; each later watch
 * swaps only the watched path, and take drains every queued event, turning those of the current
 * watch into opens and closes.
 */
#include "LineWatch.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace zentu::sim {

bool LineWatch::watch(const std::string &path)
{
    if (!fd_)
        fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_)
        return false;
    if (watch_ >= 0)
        inotify_rm_watch(fd_.get(), watch_); // gone with its terminal already, most often
    watch_ = inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN | IN_CLOSE);
    return watch_ >= 0;
}

std::vector<LineWatch::Change> LineWatch::take()
{
    std::vector<Change> changes;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return changes;
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            // Events still queued for an earlier watch carry its old descriptor and are skipped.
            if (event.wd == watch_ && (event.mask & IN_OPEN))
                changes.push_back(Change::Opened);
            if (event.wd == watch_ && (event.mask & IN_CLOSE))
                changes.push_back(Change::Closed);
            // Each record is the fixed header plus len bytes of name.
            at += ssize_t(sizeof event + event.len);
        }
    }
}

} // namespace zentu::sim
