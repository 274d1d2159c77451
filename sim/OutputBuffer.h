// Bytes waiting for the pseudo-terminal to take them. The master is written
// without blocking; what it does not take now waits here, up to a bound, so a
// host that stops reading can never stall the loop or grow memory for ever.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentu::sim {

class OutputBuffer
{
public:
    // Room for a 1 MiB babble and a flood of events at once.
    static constexpr std::size_t DefaultLimit = 4 * 1024 * 1024;

    explicit OutputBuffer(std::size_t limit = DefaultLimit) : limit_(limit) {}

    // All or nothing, so a line is never cut: false when the bytes do not fit.
    bool append(std::string_view bytes);

    // Writes what fd takes now. Returns 0, or the errno of a failed write
    // (EAGAIN is not a failure: the rest waits for POLLOUT).
    int writeTo(int fd);

    std::size_t size() const { return data_.size() - head_; }
    bool empty() const { return size() == 0; }
    // What append takes now, so a caller can refuse a long write before making it.
    std::size_t room() const { return limit_ - size(); }
    void clear();

private:
    std::size_t limit_;
    std::string data_;
    std::size_t head_ = 0; // bytes before it are written; compacted lazily
};

} // namespace zentu::sim
