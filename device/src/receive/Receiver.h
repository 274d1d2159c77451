// What the device sends, without any I/O: bytes cut into lines, the awaited
// answer picked out by its tag, events queued. Session hands it every byte it
// reads; so can a test or a fuzzer, without a line.
#pragma once

#include "LineSplitter.h"
#include "Protocol.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zentu {

class Receiver
{
public:
    // Bytes as they came off the line, in any cut. Events are queued; the
    // first answer tagged awaitedTag (0: nothing awaited) is returned; every
    // other answer is stale and dropped.
    std::optional<Answer> take(std::string_view bytes, int awaitedTag = 0);

    // True when part of a line has arrived and its end has not.
    bool midLine() const { return splitter_.midLine(); }

    // The oldest queued event.
    std::optional<std::string> nextEvent() { return events_.pop(); }
    std::size_t pendingEvents() const { return events_.size(); }

    void dropEvents() { events_.clear(); }

    // A new line: no half line, no events.
    void reset();

private:
    LineSplitter splitter_;
    EventQueue events_;
};

} // namespace zentu
