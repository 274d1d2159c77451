// The event poller: once a period, while its target wants events, it has the
// UI thread fetch one device event and show it.
#pragma once

#include "PollTarget.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class ZENTUThread final : public QThread
{
public:
    static constexpr std::chrono::milliseconds DefaultPeriod{1000};

    // Made and started (start()) on the UI thread. The target must outlive it.
    explicit ZENTUThread(PollTarget &target, std::chrono::milliseconds period = DefaultPeriod);
    ~ZENTUThread() override;

    // From the UI thread, before the library is finalized: no poll step calls
    // the library after this, and a sleeping or waiting poller wakes and ends.
    void Stop();

    // Whether the thread managed to lower its priority one step below normal.
    bool PriorityLowered() const { return priorityLowered_.load(); }
    // Passes of the run loop completed so far, for tests that wait on them.
    unsigned Passes() const { return passes_.load(); }

private:
    void run() override;

    // One poll step, run on the UI thread. False when it raised a failure.
    bool CheckZentu();
    // Hands the step to the UI thread and waits until it has run or Stop().
    bool Synchronize();
    bool SleepPeriod();
    bool stopping();

    PollTarget &target_;
    const std::chrono::milliseconds period_;
    std::atomic<bool> priorityLowered_{false};
    std::atomic<unsigned> passes_{0};

    // A mutex and condition variable rather than a blocking queued connection,
    // so that Stop() can wake a poller waiting on its step.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;       // guarded by mutex_
    unsigned stepsDone_ = 0;  // guarded by mutex_
    bool stepFailed_ = false; // guarded by mutex_
};
