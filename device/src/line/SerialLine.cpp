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

OpenError configure(int fd, int baud, termios &tio)
{
    speed_t speed{};
    if (!speedOf(baud, speed) || tcgetattr(fd, &tio) != 0)
        return OpenError::Config;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1: with no byte waiting a non-blocking read fails with EAGAIN.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetspeed(&tio, speed) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0 ||
        tcgetattr(fd, &tio) != 0)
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

    // The kind of file first: what is refused is never opened.
    if (OpenError error = checkPortPath(path); error != OpenError::None)
        return error;

    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return openErrorFromErrno(errno);

    // Again on the descriptor: the path may have changed since the stat.
    struct stat st = {};
    if (fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd.get()) ||
        isReservedTerminal(st.st_rdev) || st.st_rdev == controllingTerminal())
        return OpenError::NotTty;
    // The lock first, so that a refused opener leaves the holder's flag alone.
    // TIOCEXCL does not stop root; the lock does.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? OpenError::Busy : OpenError::Failed;

    termios before{};
    if (tcgetattr(fd.get(), &before) != 0)
        return OpenError::Config;
    bool exclusive = false;
    // A pseudo-terminal's far end (the simulator) keeps it open, so TIOCEXCL would
    // outlive a holder that was killed and shut out every later opener but root.
    if (!isPseudoTerminal(st.st_rdev)) {
        // Another program's exclusive hold is its own: it is not ours to clear.
        int held = 0;
        if (ioctl(fd.get(), TIOCGEXCL, &held) != 0)
            return OpenError::Failed;
        if (!held) {
            if (ioctl(fd.get(), TIOCEXCL) != 0)
                return OpenError::Failed;
            exclusive = true;
        }
    }
    termios settings{};
    OpenError error = configure(fd.get(), baud, settings);
    if (error != OpenError::None) {
        tcsetattr(fd.get(), TCSANOW, &before);
        if (exclusive)
            ioctl(fd.get(), TIOCNXCL);
        return error;
    }
    fd_ = std::move(fd);
    opener_ = getpid();
    exclusive_ = exclusive;
    before_ = before;
    settings_ = settings;
    return OpenError::None;
}

void SerialLine::close()
{
    if (!fd_)
        return;
    // A forked child shares the open file, its lock and the terminal with
    // the parent, which still uses them: it closes its own descriptor, no more.
    if (openedHere()) {
        // As we found it: whoever else keeps the terminal open would keep
        // our exclusive mode and raw settings too.
        if (exclusive_)
            ioctl(fd_.get(), TIOCNXCL);
        tcsetattr(fd_.get(), TCSANOW, &before_);
        // A child forked without exec shares this open file and its lock:
        // let go of the lock explicitly, or our own reopen would find it held.
        flock(fd_.get(), LOCK_UN);
    }
    fd_.reset();
    exclusive_ = false;
}

bool SerialLine::openedHere() const
{
    return fd_ && opener_ == getpid();
}

void SerialLine::keepSettings()
{
    if (!fd_)
        return;
    termios now{};
    if (tcgetattr(fd_.get(), &now) != 0)
        return;
    const bool same = now.c_iflag == settings_.c_iflag && now.c_oflag == settings_.c_oflag &&
                      now.c_cflag == settings_.c_cflag && now.c_lflag == settings_.c_lflag &&
                      now.c_cc[VMIN] == settings_.c_cc[VMIN] &&
                      now.c_cc[VTIME] == settings_.c_cc[VTIME] &&
                      cfgetispeed(&now) == cfgetispeed(&settings_) &&
                      cfgetospeed(&now) == cfgetospeed(&settings_);
    if (!same)
        tcsetattr(fd_.get(), TCSANOW, &settings_);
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
    // However much the line holds, the deadline ends the read.
    while (taken < ReadChunk && (taken == 0 || Clock::now() < deadline)) {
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
        // A terminal set to VMIN 0 by someone else reads 0 when it is merely
        // empty: only the kernel's hang-up or an error says the line is dead.
        if (n == 0 && !hungUp())
            break;
        // Hang-up or EIO: the far end is gone. Bytes read so far stay in out.
        close();
        return Status::Dead;
    }
    return taken > 0 ? Status::Ok : Status::Timeout;
}

bool SerialLine::hungUp() const
{
    pollfd pfd{fd_.get(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace zentu
