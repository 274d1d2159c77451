// Tells when the host opens the line: inotify on the pseudo-terminal's slave,
// whose opens the kernel reports whatever path or link led to it.
#pragma once

#include "FileDescriptor.h"

#include <string>

namespace zentu::sim {

class OpenWatch
{
public:
    // Watches path from now on, in place of what was watched before.
    bool watch(const std::string &path);
    int fd() const { return fd_.get(); }
    // The opens reported since the last call.
    int takeOpens();

private:
    FileDescriptor fd_;
    int watch_ = -1;
};

} // namespace zentu::sim
