/*
 * Catches the stop signals through a self-pipe. The handler sets a flag and writes the signal's
 * number as one byte into a non-blocking pipe, which a loop watches through fd() and drains with
 * take(). install() makes the pipe once and keeps it across release().
 */
#include "StopSignals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};
std::atomic_bool stopped{false};

void onSignal(int number)
{
    // errno is saved and restored because write() inside the handler could change it under the
    // interrupted code; a failed write, such as on a full pipe, is ignored, and the flag is still
    // set.
    const int saved = errno;
    stopped.store(true);
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void handleWith(void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (const int number : StopSignals)
        sigaction(number, &action, nullptr);
}

} // namespace

namespace StopSignalCatch {

void install(bool restartCalls)
{
    // The pipe is made only on the first call; if it cannot be made, no handler is installed and
    // fd() stays -1.
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    handleWith(onSignal, restartCalls ? SA_RESTART : 0);
}

void release()
{
    handleWith(SIG_DFL, 0);
}

int fd()
{
    return pipeEnds[0];
}

bool take()
{
    bool any = false;
    char byte;
    // Reads until the non-blocking pipe is empty, so several signals since the last call count as
    // one true.
    while (pipeEnds[0] >= 0 && ::read(pipeEnds[0], &byte, 1) == 1)
        any = true;
    return any;
}

const std::atomic_bool &stopping()
{
    return stopped;
}

} // namespace StopSignalCatch
