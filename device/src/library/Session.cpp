#include "Session.h"

#include "TraceFormat.h"

#include <sys/random.h>
#include <unistd.h>

namespace zentu {

namespace {

// Where an open's tags start: drawn afresh, so that a late answer to an
// earlier open, in this process or another one, almost never carries a tag
// this open will wait for.
int firstTagOfAnOpen()
{
    unsigned int random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
        random = unsigned(Clock::now().time_since_epoch().count()) ^ (unsigned(getpid()) << 16);
    return int(random % unsigned(MaxTag)) + 1;
}

} // namespace

OpenError Session::open(const std::string &path, int baud)
{
    // Asking closes a line that died unnoticed, so it does not block a fresh open.
    if (isConnected())
        return OpenError::AlreadyOpen;
    OpenError error = line_.open(path, baud);
    if (error == OpenError::None) {
        receiver_.reset();
        tag_ = firstTagOfAnOpen() - 1;
        trace_ = LineTrace::fromEnvironment();
        note(std::string(trace::Open) + path);
    }
    return error;
}

bool Session::close()
{
    bool wasOpen = line_.isOpen();
    // A forked child's close is no close of the parent's line, nor of its trace.
    if (wasOpen && line_.openedHere())
        note(trace::Close);
    line_.close();
    receiver_.reset();
    trace_.reset();
    return wasOpen;
}

bool Session::isConnected()
{
    if (!line_.isOpen())
        return false;
    return drain(Clock::now() + AnswerDeadline);
}

bool Session::drain(Clock::time_point budget, bool untilEvent)
{
    for (;;) {
        std::string bytes;
        // A deadline already past: poll without waiting.
        SerialLine::Status status = line_.read(bytes, Clock::time_point{});
        received(bytes, status);
        if (status == SerialLine::Status::Dead)
            return false;
        if (status == SerialLine::Status::Timeout || Clock::now() >= budget ||
            (untilEvent && receiver_.pendingEvents() > 0))
            return true;
    }
}

std::optional<Answer> Session::request(std::string_view command, std::string_view argument)
{
    const Clock::time_point deadline = Clock::now() + AnswerDeadline;
    if (hasControlByte(command) || hasControlByte(argument))
        return std::nullopt;
    const int tag = nextTag(tag_);
    const std::string frame = requestLine(tag, command, argument);
    // The device throws away a longer line; waiting for its answer is pointless.
    if (frame.size() - 2 * LineEnd.size() > LineSplitter::MaxLine)
        return std::nullopt;
    // A line that kept the call reading until its deadline leaves no time to ask.
    if (!line_.isOpen() || !drain(deadline) || Clock::now() >= deadline)
        return std::nullopt;
    line_.keepSettings();

    tag_ = tag;
    if (send(frame, deadline) != SerialLine::Status::Ok)
        return std::nullopt;

    for (;;) {
        std::string bytes;
        SerialLine::Status status = line_.read(bytes, deadline);
        std::optional<Answer> answer = received(bytes, status, tag);
        if (answer)
            return answer;
        // The deadline holds even while bytes keep coming.
        if (status != SerialLine::Status::Ok || Clock::now() >= deadline) {
            if (status != SerialLine::Status::Dead)
                note(std::string(trace::NoAnswer) + std::to_string(tag));
            return std::nullopt;
        }
    }
}

SerialLine::Status Session::send(std::string_view frame, Clock::time_point deadline)
{
    if (trace_)
        trace_->sent(frame);
    const SerialLine::Status sent = line_.write(frame, deadline);
    if (sent != SerialLine::Status::Ok)
        note(sent == SerialLine::Status::Dead ? trace::LineDead : trace::NotSent);
    return sent;
}

std::optional<Answer> Session::received(std::string_view bytes, SerialLine::Status status,
                                        int awaitedTag)
{
    if (trace_) {
        trace_->received(bytes, awaitedTag);
        if (status == SerialLine::Status::Dead)
            trace_->note(trace::LineDead);
    }
    return receiver_.take(bytes, awaitedTag);
}

std::optional<std::string> Session::nextEvent(std::chrono::milliseconds wait)
{
    // Reading first could only make the queue's bound drop what is queued
    // for something newer, and a device that writes without pause would
    // keep the call reading.
    if (receiver_.pendingEvents() > 0)
        return receiver_.nextEvent();
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::max(wait, std::chrono::milliseconds{0});
    if (line_.isOpen()) {
        // The call that notices a dead line fails.
        if (!drain(std::min(deadline, start + AnswerDeadline), true))
            return std::nullopt;
        while (receiver_.pendingEvents() == 0 && receiver_.midLine() && Clock::now() < deadline) {
            std::string bytes;
            SerialLine::Status status = line_.read(bytes, deadline);
            received(bytes, status);
            if (status == SerialLine::Status::Dead)
                return std::nullopt;
        }
    }
    // Events that came before the line died are still handed out.
    return receiver_.nextEvent();
}

} // namespace zentu
