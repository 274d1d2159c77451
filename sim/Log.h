// The simulator's log on standard error, written without ever blocking: a
// log nobody reads (a pipe left full, a stopped terminal) must not stop the
// device. A line that does not fit is dropped and counted, and the log says
// how many before its next line that fits.
#pragma once

#include "FileDescriptor.h"

#include <cstdint>
#include <string_view>

namespace zentu::sim {

class Log
{
public:
    // A pipe takes a write of up to this many bytes whole or not at all, so
    // longer lines are cut to it.
    static constexpr std::size_t MaxLine = 4096;

    // Writes to fd, which stays the caller's.
    explicit Log(int fd);

    // One line, "zentu-sim: TEXT", in one write.
    void write(std::string_view text);
    std::uint64_t dropped() const { return dropped_; }

private:
    bool put(std::string_view line);

    int fd_;
    // A description of fd's own, non-blocking: setting O_NONBLOCK on fd
    // itself would change it for every process that shares it.
    FileDescriptor own_;
    bool socket_ = false;
    std::uint64_t dropped_ = 0;
};

} // namespace zentu::sim
