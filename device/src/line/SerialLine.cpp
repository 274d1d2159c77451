#include "SerialLine.h"

#include "PortPath.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace zentu {

namespace {

constexpr std::size_t ReadChunk = 64 * 1024;

struct Rate
{
    int baud;
    speed_t speed;
};

constexpr std::array<Rate, 9> Rates{{
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
}};

constexpr std::array<int, Rates.size()> Bauds = [] {
    std::array<int, Rates.size()> bauds{};
    for (std::size_t i = 0; i < Rates.size(); ++i)
        bauds[i] = Rates[i].baud;
    return bauds;
}();

bool speedOf(int baud, speed_t &speed)
{
    auto rate =
        std::find_if(Rates.begin(), Rates.end(), [&](const Rate &r) { return r.baud == baud; });
    if (rate == Rates.end())
        return false;
    speed = rate->speed;
    return true;
}

int pollTimeout(Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Round up, so that a wait never ends just before its deadline and spins.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::min<long long>(ms, 60'000));
}

// A pseudo-terminal's far end (the simulator) keeps it open, so TIOCEXCL would
// outlive a holder that was killed and shut out every later opener but root.
// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool isPseudoTerminal(const struct stat &st)
{
    const unsigned int m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

OpenError configure(int fd, int baud)
{
    speed_t speed{};
    termios tio{};
    if (!speedOf(baud, speed) || tcgetattr(fd, &tio) != 0)
        return OpenError::Config;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1: with no byte waiting a non-blocking read fails with EAGAIN,
    // so a read of 0 can only mean the line hung up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetspeed(&tio, speed) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0)
        return OpenError::Config;
    tcflush(fd, TCIOFLUSH);
    return OpenError::None;
}

} // namespace

std::span<const int> standardBaudRates()
{
    return Bauds;
}

SerialLine::~SerialLine()
{
    close();
}

OpenError SerialLine::open(const std::string &path, int baud)
{
    if (isOpen())
        return OpenError::AlreadyOpen;

    // The kind of file first: a FIFO or a regular file is never opened.
    if (OpenError error = checkPortPath(path); error != OpenError::None)
        return error;

    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return openErrorFromErrno(errno);

    // Again on the descriptor: the path may have changed since the stat.
    OpenError error = OpenError::None;
    bool exclusive = false;
    struct stat st = {};
    if (fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd.get())) {
        error = OpenError::NotTty;
    } else if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // The lock first, so that a refused opener leaves the holder's flag alone.
        // TIOCEXCL does not stop root; the lock does.
        error = errno == EWOULDBLOCK ? OpenError::Busy : OpenError::Failed;
    } else if (!isPseudoTerminal(st)) {
        exclusive = ioctl(fd.get(), TIOCEXCL) == 0;
        error = exclusive ? configure(fd.get(), baud) : OpenError::Failed;
    } else {
        error = configure(fd.get(), baud);
    }
    if (error != OpenError::None) {
        if (exclusive)
            ioctl(fd.get(), TIOCNXCL);
        return error;
    }
    fd_ = std::move(fd);
    return OpenError::None;
}

void SerialLine::close()
{
    if (!fd_)
        return;
    // Whoever else keeps the terminal open would keep exclusive mode too.
    ioctl(fd_.get(), TIOCNXCL);
    fd_.reset();
}

bool SerialLine::wait(short events, Clock::time_point deadline, bool &ready)
{
    ready = false;
    for (;;) {
        pollfd pfd{fd_.get(), events, 0};
        int n = ::poll(&pfd, 1, pollTimeout(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            // poll's millisecond rounding may wake us a little early.
            if (Clock::now() < deadline)
                continue;
            return true;
        }
        if (pfd.revents & events) {
            ready = true;
            return true;
        }
        // POLLHUP, POLLERR or POLLNVAL without the readiness asked for.
        return false;
    }
}

SerialLine::Status SerialLine::write(std::string_view bytes, Clock::time_point deadline)
{
    if (!isOpen())
        return Status::Dead;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            close();
            return Status::Dead;
        }
        bool ready = false;
        if (!wait(POLLOUT, deadline, ready)) {
            close();
            return Status::Dead;
        }
        if (!ready)
            return Status::Timeout;
    }
    return Status::Ok;
}

SerialLine::Status SerialLine::read(std::string &out, Clock::time_point deadline)
{
    if (!isOpen())
        return Status::Dead;
    bool ready = false;
    // POLLHUP with bytes still queued reports POLLIN too: read them first.
    if (!wait(POLLIN, deadline, ready)) {
        close();
        return Status::Dead;
    }
    if (!ready)
        return Status::Timeout;

    std::size_t taken = 0;
    char buffer[4096];
    while (taken < ReadChunk) {
        ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, std::size_t(n));
            taken += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file or EIO: the far end is gone. Bytes read so far stay in out.
        close();
        return Status::Dead;
    }
    return taken > 0 ? Status::Ok : Status::Timeout;
}

} // namespace zentu
