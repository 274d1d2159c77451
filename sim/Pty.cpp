/*
 * Opens a raw pseudo-terminal pair in the order POSIX needs (posix_openpt, grantpt, unlockpt,
 * ptsname), then opens the slave; any failed step closes both ends and reports that step.
 */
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
        // The message is built before close(), whose calls could change errno.
        error = std::string(step) + ": " + std::strerror(errno);
        close();
        return false;
    };

    master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_)
        return failed("posix_openpt");
    if (grantpt(master_.get()) != 0)
        return failed("grantpt");
    if (unlockpt(master_.get()) != 0)
        return failed("unlockpt");
    const char *name = ptsname(master_.get());
    if (!name)
        return failed("ptsname");
    slavePath_ = name;

    slave_.reset(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_)
        return failed("open slave");
    termios tio{};
    if (tcgetattr(slave_.get(), &tio) != 0)
        return failed("tcgetattr");
    // Raw mode on the slave turns off echo and line editing, so bytes pass through as they are.
    cfmakeraw(&tio);
    if (tcsetattr(slave_.get(), TCSANOW, &tio) != 0)
        return failed("tcsetattr");

    const int flags = fcntl(master_.get(), F_GETFL);
    // Only the master gets O_NONBLOCK; the slave's flags are left as they are.
    if (flags < 0 || fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return failed("fcntl O_NONBLOCK");
    return true;
}

void Pty::close()
{
    slave_.reset();
    master_.reset();
    slavePath_.clear();
}

} // namespace zentu::sim
