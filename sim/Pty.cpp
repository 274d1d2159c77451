#include "Pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace zentu::sim {

bool Pty::open(std::string &error)
{
    close();
    auto failed = [&](const char *step) {
        error = std::string(step) + ": " + std::strerror(errno);
        close();
        return false;
    };

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return failed("posix_openpt");
    if (grantpt(master_) != 0)
        return failed("grantpt");
    if (unlockpt(master_) != 0)
        return failed("unlockpt");
    const char *name = ptsname(master_);
    if (!name)
        return failed("ptsname");
    slavePath_ = name;

    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        return failed("open slave");
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0)
        return failed("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0)
        return failed("tcsetattr");

    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        return failed("fcntl O_NONBLOCK");
    return true;
}

void Pty::close()
{
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = -1;
    master_ = -1;
    slavePath_.clear();
}

} // namespace zentu::sim
