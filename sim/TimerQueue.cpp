/*
 * Keeps the pending actions in a multimap keyed by due time, so the earliest is at begin(). The
 * poll loop waits for timeoutMs, then calls runDue, and an action run there may itself schedule or
 * cancel.
 */
#include "TimerQueue.h"

#include <climits>

namespace zentu::sim {

void TimerQueue::schedule(Clock::time_point due, TimerGroup group, std::function<void()> action)
{
    entries_.emplace(due, Entry{group, std::move(action)});
}

void TimerQueue::cancel(TimerGroup group)
{
    std::erase_if(entries_, [group](const auto &entry) { return entry.second.group == group; });
}

void TimerQueue::runDue(Clock::time_point now)
{
    for (std::size_t ran = 0; ran < Batch && !entries_.empty() && entries_.begin()->first <= now;
         ++ran) {
        // Taken out first: the action may schedule or cancel.
        auto action = std::move(entries_.begin()->second.action);
        entries_.erase(entries_.begin());
        action();
    }
}

int TimerQueue::timeoutMs(Clock::time_point now) const
{
    if (entries_.empty())
        return -1;
    // Rounding up means a wait of 0.3 ms becomes 1 ms, not 0, so the loop does not wake just
    // before the due time and spin.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(entries_.begin()->first - now);
    if (wait.count() <= 0)
        return 0;
    return wait.count() > INT_MAX ? INT_MAX : static_cast<int>(wait.count());
}

} // namespace zentu::sim
