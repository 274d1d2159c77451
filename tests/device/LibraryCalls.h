// Calls into the real library as the end-to-end tests make them: by name,
// with caller buffers of exactly the documented size, each checked for a
// byte written past its end.
#pragma once

#include "Zentu.h"

#include <QByteArray>

#include <cstddef>
#include <memory>
#include <sys/types.h>

class SimProcess;

// True while thread tid sleeps in poll(), as the library does while it waits.
bool waitsInPoll(pid_t tid);

inline const QByteArray NotTty("N\xE3o \xE9 tty");

// A caller's buffer of exactly size bytes on the heap, filled with 'x', with
// guard bytes behind it. A write past its end changes the guard, which
// guardIntact tells; under AddressSanitizer the guard is unaddressable, so
// the write itself is reported where it happens.
class LentBuffer
{
public:
    explicit LentBuffer(std::size_t size);
    ~LentBuffer();
    LentBuffer(const LentBuffer &) = delete;
    LentBuffer &operator=(const LentBuffer &) = delete;

    char *get() { return memory_.get(); }
    bool guardIntact() const;

private:
    static constexpr std::size_t Guard = 32;
    std::size_t size_;
    std::unique_ptr<char[]> memory_;
};

struct Result
{
    int n = 0;
    QByteArray text; // what the call wrote; empty for calls that write nothing
};

// One library call by name ("getRXLevel", "setId", "getEvent", ...); arg is
// the call's argument as text (the wait for getEvent). A call that writes
// past its buffer ends the test program.
Result call(const QByteArray &op, const QByteArray &arg = {});

// openCom's error text, "" when the port opened.
QByteArray openError(const char *port);

// The next event, polling as the bench does; "" when none came in time.
QByteArray nextEvent(int timeoutMs = 5000);

// What each end-to-end test function starts from (its init): zentu-sim
// registered as COM6 and the library's line open to it; fails the test
// function when either cannot be had.
void openSimulatedLine(std::unique_ptr<SimProcess> &sim);

// Its cleanup: the line closed, then the simulator ended.
void closeSimulatedLine(std::unique_ptr<SimProcess> &sim);
