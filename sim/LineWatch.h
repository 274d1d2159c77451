// Tells when the host opens and closes the line: inotify on the
// pseudo-terminal's slave, whose opens and closes the kernel reports
// whatever path or link led to it.
#pragma once

#include "FileDescriptor.h"

#include <string>
#include <vector>

namespace zentu::sim {

class LineWatch
{
public:
    enum class Change { Opened, Closed };

    // Watches path from now on, in place of what was watched before.
    bool watch(const std::string &path);
    int fd() const { return fd_.get(); }
    // The opens and closes reported since the last call, in order.
    std::vector<Change> take();

private:
    FileDescriptor fd_;
    int watch_ = -1;
};

} // namespace zentu::sim
