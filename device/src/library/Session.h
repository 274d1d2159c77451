// The protocol over one serial line: requests with tags, answers matched to
// them, and events queued whenever they arrive. No thread: the line is read
// only while a call runs, and every call first takes what the line holds.
#pragma once

#include "LineTrace.h"
#include "OpenError.h"
#include "Protocol.h"
#include "Receiver.h"
#include "SerialLine.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentu {

class Session
{
public:
    // How long a request waits for its answer, from the start of the call.
    static constexpr std::chrono::milliseconds AnswerDeadline{250};

    // Opens the line at path (already resolved from a port name).
    OpenError open(const std::string &path, int baud);
    // True when a line was open. Pending events go with it.
    bool close();

    // True while the line is open and alive; reading it notices a dead line.
    bool isConnected();

    // Sends one request and waits for the answer with its tag. Nothing when
    // the line is closed or dies, the device is silent until the deadline, or
    // the request could not be framed (a control byte, too long a line).
    std::optional<Answer> request(std::string_view command, std::string_view argument = {});

    // The oldest pending event: one already queued at once, without reading
    // the line. Otherwise it reads what the line holds, for no longer than
    // the answer deadline, and waits, at most wait, only for the end of a
    // line that has begun to arrive.
    std::optional<std::string> nextEvent(std::chrono::milliseconds wait);

    std::size_t pendingEvents() const { return receiver_.pendingEvents(); }
    void dropEvents() { receiver_.dropEvents(); }

private:
    // Reads what the line holds without waiting, until it is empty or the
    // budget is spent (or, with untilEvent, an event is queued); false when
    // the line died.
    bool drain(Clock::time_point budget, bool untilEvent = false);
    void note(std::string_view text)
    {
        if (trace_)
            trace_->note(text);
    }

    // The one way a request goes out, and the one way bytes that came in are
    // taken, so that the trace sees the line's traffic as the receiver does.
    SerialLine::Status send(std::string_view frame, Clock::time_point deadline);
    std::optional<Answer> received(std::string_view bytes, SerialLine::Status status,
                                   int awaitedTag = 0);

    SerialLine line_;
    Receiver receiver_;
    int tag_ = 0;
    std::unique_ptr<LineTrace> trace_; // null unless ZENTU_TRACE names a file
};

} // namespace zentu
