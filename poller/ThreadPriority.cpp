#include "ThreadPriority.h"

#if defined(_WIN32)

#include <windows.h>

bool lowerOwnPriority()
{
    const HANDLE self = GetCurrentThread();
    return SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL) &&
           GetThreadPriority(self) == THREAD_PRIORITY_BELOW_NORMAL;
}

#else

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

// Linux gives each thread its own nice value; the default scheduler ignores
// QThread priorities, so "one step below normal" is one nice step.
bool lowerOwnPriority()
{
    const pid_t tid = gettid();
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, tid);
    if (errno != 0 || setpriority(PRIO_PROCESS, tid, before + 1) != 0)
        return false;
    errno = 0;
    return getpriority(PRIO_PROCESS, tid) == before + 1 && errno == 0;
}

#endif
