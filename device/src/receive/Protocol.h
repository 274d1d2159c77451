// The frames of docs/protocol.md, without any I/O: request tags, request
// lines, reading answers and events, and the bounded queue of events.
#pragma once

#include "Tag.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zentu {

// The tag after tag: 1 to MaxTag (Tag.h), then 1 again.
int nextTag(int tag);

constexpr std::string_view LineEnd = "\r\n";

// "@<tag> <command>[ <argument>]" between two CR LF: the first ends any half
// line the device still holds (a request cut off by its write deadline, say),
// which would otherwise swallow this one.
std::string requestLine(int tag, std::string_view command, std::string_view argument);

struct Answer
{
    int tag = 0;
    bool ok = false;
    std::string value; // the rest of the line after "OK " or "ERR "
};

struct Event
{
    std::string text;
};

// One received line (line end already cut) as an answer, an event, or
// neither (malformed lines and empty events are ignored).
using Incoming = std::variant<std::monostate, Answer, Event>;
Incoming parseLine(std::string_view line);

// Events waiting for getEvent, oldest first. Full, it drops its oldest.
class EventQueue
{
public:
    static constexpr std::size_t Capacity = 256;

    void push(std::string text);
    std::optional<std::string> pop();
    bool empty() const { return events_.empty(); }
    std::size_t size() const { return events_.size(); }
    void clear() { events_.clear(); }

private:
    std::deque<std::string> events_;
};

} // namespace zentu
