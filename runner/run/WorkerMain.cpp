// zentu-worker: one port's run for the engine that started it. Not for people:
// it reads its plan from descriptor 3 and writes its messages there.
#include "Message.h"
#include "Worker.h"

#include <cerrno>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The first frame of fd, whole; nothing when it ends first. What came past
// it stays in frames, for the answers that follow.
std::optional<WorkerPlan> readPlan(int fd, FrameReader &frames)
{
    char buffer[16384];
    for (;;) {
        if (const auto payload = frames.next())
            return decodePlan(*payload);
        if (frames.broken())
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        frames.append(buffer, n);
    }
}

} // namespace

int main()
{
    FrameReader received;
    const std::optional<WorkerPlan> plan = readPlan(MessageFd, received);
    if (!plan)
        return 2;
    // A front end killed outright stops its workers as a signal would; one
    // already gone before this line is seen by its pid.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != plan->parentPid)
        return 130;
    const Script script = parseScript(plan->script);
    if (!script.errors.isEmpty())
        return 2; // the engine parsed the same bytes: not from this engine
    return runWorker(*plan, script, MessageFd, received);
}
