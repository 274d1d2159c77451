// A line trace played back as the device: the host's requests are matched to
// the recorded ones with the tags set aside, and what the line carried back
// comes at its recorded offset from the request or open before it, divided
// by the speed. No I/O: the simulator feeds it the host's opens and requests
// and carries out what it asks for.
#pragma once

#include "TraceReader.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentu::sim {

// What a replay does when the host leaves the trace: the device model
// answers, nothing answers, or the simulator ends.
enum class OnDivergence { Model, Mute, Stop };

class Replay
{
public:
    using Clock = std::chrono::steady_clock;

    struct Action
    {
        enum class Kind {
            Send,   // text: a line for the host, its line end not included
            Unplug, // the line was recorded dead here
            Plug,   // a new line for the next recorded open
            Say,    // text: for the log and the control output (a divergence, the end)
        };
        Kind kind;
        std::string text;
    };

    // What to do with a request the replay heard.
    enum class Verdict {
        Played, // the replay answers it (or recorded no answer)
        Model,  // diverged, or no request: the device model answers
        Mute,   // diverged: no answer
        Stop,   // diverged: the simulator ends
    };
    struct Heard
    {
        Verdict verdict = Verdict::Played;
        std::vector<Action> actions;
    };

    // Reads the whole trace once before anything plays: none, with error
    // "TRACE:LINE: why", when it is damaged, truncated or not a trace.
    static std::unique_ptr<Replay> load(const std::string &path, double speed,
                                        OnDivergence onDivergence, std::string &error);

    std::vector<Action> opened(Clock::time_point now);
    std::vector<Action> closed(Clock::time_point now);
    Heard request(std::string_view line, Clock::time_point now);
    // What has come due by now, in the trace's order.
    std::vector<Action> due(Clock::time_point now);
    // When due has something more; none while the replay waits on the host.
    std::optional<Clock::time_point> nextDue() const;

    // "TRACE:LINE, N divergences" or "TRACE: played to its end, N divergences".
    std::string where() const;
    // The trace was played to its end, and the host never left it.
    bool followed() const { return ended_ && divergences_ == 0; }

private:
    Replay(double speed, OnDivergence onDivergence) : speed_(speed), onDivergence_(onDivergence) {}

    void advance(std::vector<Action> &actions);
    void play(const TraceStep &step, std::vector<Action> &actions);
    void playNext(std::vector<Action> &actions);
    bool waitsOnHost() const;
    Clock::time_point dueOf(const TraceStep &step) const;
    Verdict diverge(std::string expected, std::string_view got, std::vector<Action> &actions);
    std::string hostTag(const std::string &recorded) const;

    TraceReader reader_;
    double speed_;
    OnDivergence onDivergence_;
    std::optional<TraceStep> next_;
    bool ended_ = false;
    bool dropAnswer_ = false; // the request in the recorded one's place was another
    int divergences_ = 0;

    // The request or open the coming steps are timed from, as played and as recorded.
    bool anchored_ = false;
    Clock::time_point anchor_;
    long long anchorMicros_ = 0;
    // Recorded tags of this open and the host's tags they stand for, the latest few.
    std::deque<std::pair<std::string, std::string>> tags_;
};

} // namespace zentu::sim
