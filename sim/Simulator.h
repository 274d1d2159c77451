// The running simulator: one poll() loop over the control input, the
// pseudo-terminal's master, a signal fd and the timer queue. No threads.
#pragma once

#include "Control.h"
#include "DeviceModel.h"
#include "FileDescriptor.h"
#include "LineSplitter.h"
#include "LineWatch.h"
#include "Log.h"
#include "Options.h"
#include "OutputBuffer.h"
#include "Pty.h"
#include "Replay.h"
#include "TimerQueue.h"

#include <memory>
#include <string>
#include <string_view>

namespace zentu::sim {

class Simulator
{
public:
    // Answers held back by delay, at most: past it a request is neither
    // carried out nor answered, so a host writing requests as fast as it can
    // costs bounded memory (an answer is a few hundred bytes at most).
    static constexpr int MaxDelayedAnswers = 4096;

    // With a replay, the trace is the device and the model answers only
    // what the replay leaves to it.
    explicit Simulator(Options options, std::unique_ptr<Replay> replay = nullptr);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Plugs the line, prints the ready line and runs until told to end.
    // Returns the exit code: 0 after a clean end, 1 when it could not start,
    // 3 after a replay that was not followed to its end.
    int run();

private:
    enum class PlugResult { Plugged, Held, Failed };
    PlugResult plug(std::string &error);
    void unplug();
    void shutDown();

    void readLine();
    void readControl();
    void readSignal();
    void takeControlLine(std::string_view line);
    // The one place where every control, each fault included, takes effect.
    void carryOut(const Control &control);

    void answer(const std::string &line, bool dialStarted);
    void sendAnswer(const std::string &line);
    // False when the bytes were not queued: no line, or the output is full.
    bool sendLine(const std::string &line);
    bool sendBytes(std::string_view bytes, std::string_view shown);
    void flush();
    void dialNext();
    void trickleNext(unsigned run);
    void demoEvent();
    void reply(const std::string &text);
    void readLineWatch();
    void playReplay(std::vector<Replay::Action> actions);
    void scheduleReplay();
    void log(std::string_view text);

    Options options_;
    DeviceModel model_;
    Log log_;
    Pty pty_;
    std::string linkPath_;
    LineSplitter splitter_;
    OutputBuffer out_;
    TimerQueue timers_;
    std::string control_;
    bool controlTooLong_ = false;
    FileDescriptor signalFd_;
    bool running_ = true;
    std::size_t demoIndex_ = 0;

    // The faults in force, set by carryOut and applied to every answer. The
    // device's own stay with it across an unplug; the cable's go with it.
    struct Faults
    {
        bool muted = false;
        int delayMs = 0;
        bool chatter = false;
        int chatterCount = 0;
        bool trickle = false;
        unsigned trickleRun = 0; // bumped at every start and stop: older ticks end there
        std::size_t trickled = 0;

        struct Cable
        {
            bool unplugNext = false;
        } cable;
    };
    Faults faults_;

    // The last bytes sent left a line unended (trickle, babble).
    bool lineOpen_ = false;
    // Delayed answers still on their way, and when the last of them is due.
    int pendingAnswers_ = 0;
    TimerQueue::Clock::time_point lastAnswerDue_;

    std::unique_ptr<Replay> replay_;
    LineWatch lineWatch_;     // the host's opens and closes, for the replay
    unsigned replayWake_ = 0; // bumped at every schedule: only the latest wake-up plays
};

} // namespace zentu::sim
