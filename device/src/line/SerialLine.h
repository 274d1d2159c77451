// One open serial line: open, lock and configure it, then timed reads and
// writes on a non-blocking descriptor. A dead line closes itself.
// termios and poll() rather than QSerialPort: a C library has no event loop
// to run it in, every call must end by its deadline, and the line is locked
// (flock, TIOCEXCL) in ways QSerialPort does not offer.
#pragma once

#include "FileDescriptor.h"
#include "OpenError.h"

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>

namespace zentu {

using Clock = std::chrono::steady_clock;

constexpr int DefaultBaud = 115200;

// The rates the line can be set to, slowest first.
std::span<const int> standardBaudRates();

class SerialLine
{
public:
    enum class Status {
        Ok,      // bytes moved
        Timeout, // nothing to move before the deadline
        Dead,    // EIO or hang-up: the line is closed now
    };

    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // Opens a terminal device exclusively, raw 8N1 at baud. On a refusal
    // nothing has been written to path and no descriptor stays open.
    OpenError open(const std::string &path, int baud);
    // Puts back the settings the terminal had, clears only the exclusive
    // mode this line set and lets go of the lock. In a child forked since the
    // open, all of that is the parent's: only the descriptor is closed.
    void close();
    // True when this process opened the line (not a child forked since).
    bool openedHere() const;

    // Sets the line's own settings again when another program (of the same
    // user: a pseudo-terminal gets no TIOCEXCL) changed them.
    void keepSettings();
    bool isOpen() const { return fd_.isOpen(); }

    // Writes all of bytes, waiting for room until deadline.
    Status write(std::string_view bytes, Clock::time_point deadline);

    // Appends what the line holds, waiting until deadline for a first byte.
    // Takes at most a bounded chunk, so a babbling device cannot hold a call.
    Status read(std::string &out, Clock::time_point deadline);

private:
    // Waits for events on the descriptor; false when the line died.
    bool wait(short events, Clock::time_point deadline, bool &ready);
    // True when the kernel reports the line hung up or failed.
    bool hungUp() const;

    FileDescriptor fd_;
    bool exclusive_ = false; // TIOCEXCL is ours to clear
    pid_t opener_ = 0;       // the process whose line it is
    termios before_{};       // the settings to put back
    termios settings_{};     // the settings the line relies on
};

} // namespace zentu
