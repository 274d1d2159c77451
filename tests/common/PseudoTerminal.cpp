/*
 * Opens a pseudo-terminal master, grants and unlocks it, and records the slave's path. With
 * HeldRaw it also keeps the slave open in raw mode. Any failing step returns early with master_
 * still closed, so isValid() is false and path_ stays empty. received() polls without waiting and
 * reads one byte.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

PseudoTerminal::PseudoTerminal(Slave slave)
{
    zentu::FileDescriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        return;
    const char *name = ptsname(master.get());
    if (!name)
        return;
    // master_ and path_ are assigned only after this block succeeds, so a failed raw setup also
    // leaves the object invalid.
    if (slave == Slave::HeldRaw) {
        zentu::FileDescriptor held(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios raw{};
        if (!held || tcgetattr(held.get(), &raw) != 0)
            return;
        cfmakeraw(&raw);
        if (tcsetattr(held.get(), TCSANOW, &raw) != 0)
            return;
        slave_ = std::move(held);
    }
    path_ = name;
    master_ = std::move(master);
}

bool PseudoTerminal::received() const
{
    pollfd pfd{master_.get(), POLLIN, 0};
    char byte;
    // Each true result consumes exactly one byte, so a burst of output can answer true several
    // times.
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) && ::read(master_.get(), &byte, 1) > 0;
}
