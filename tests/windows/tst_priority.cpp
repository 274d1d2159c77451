// The poller's priority step on Windows: the thread it runs on ends one step
// below normal, as the system reports it.
#include "ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>
#include <windows.h>

TEST(PollerPriority, OneStepBelowNormal)
{
    bool lowered = false;
    int seen = THREAD_PRIORITY_ERROR_RETURN;
    std::thread poller([&] {
        lowered = lowerOwnPriority();
        seen = GetThreadPriority(GetCurrentThread());
    });
    poller.join();
    EXPECT_TRUE(lowered);
    EXPECT_EQ(seen, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL)
        << "only the calling thread is lowered";
}
