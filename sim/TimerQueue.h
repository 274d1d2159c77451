// Work due later (delayed answers, dial steps, demo events), run by the poll
// loop: its nearest due time is the poll timeout, so nothing sleeps or spins.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>

namespace zentu::sim {

// Line timers die with the line when it is unplugged; demo and replay timers
// outlive it (a replay goes on to the trace's next open).
enum class TimerGroup { Line, Demo, Replay };

class TimerQueue
{
public:
    using Clock = std::chrono::steady_clock;

    void schedule(Clock::time_point due, TimerGroup group, std::function<void()> action);
    void cancel(TimerGroup group);

    // At most this many actions a pass, so that however much has come due
    // the loop reads its inputs again within a few milliseconds.
    static constexpr std::size_t Batch = 64;

    // Runs the actions due by now, earliest first, equal times in the order
    // scheduled, at most Batch of them; an action may schedule more, and
    // those due by now run too. The rest stay due: timeoutMs is then 0.
    void runDue(Clock::time_point now);

    // Milliseconds until the next action is due, rounded up; -1 when none.
    int timeoutMs(Clock::time_point now) const;

    bool empty() const { return entries_.empty(); }

private:
    struct Entry
    {
        TimerGroup group;
        std::function<void()> action;
    };
    // A multimap inserts after equal keys, which keeps equal times in order.
    std::multimap<Clock::time_point, Entry> entries_;
};

} // namespace zentu::sim
