/*
 * Holds bytes for a non-blocking fd: append queues whole writes within the limit, and writeTo
 * sends from head_ onwards.
 */
#include "OutputBuffer.h"

#include <cerrno>
#include <unistd.h>

namespace zentu::sim {

bool OutputBuffer::append(std::string_view bytes)
{
    if (bytes.size() > limit_ - size())
        return false;
    // Compacts only once the written prefix is half the storage, e.g. head_ at 60 of 100 bytes, so
    // the cost of each erase is spread over many appends.
    if (head_ > 0 && head_ >= data_.size() / 2) {
        data_.erase(0, head_);
        head_ = 0;
    }
    data_.append(bytes);
    return true;
}

int OutputBuffer::writeTo(int fd)
{
    while (!empty()) {
        ssize_t n = ::write(fd, data_.data() + head_, size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        head_ += static_cast<std::size_t>(n);
    }
    clear();
    return 0;
}

void OutputBuffer::clear()
{
    data_.clear();
    head_ = 0;
}

} // namespace zentu::sim
