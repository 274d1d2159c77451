/*
 * Builds tagged request lines and reads received lines without any I/O. parseLine routes a line
 * starting with '!' to an Event and one starting with '@' through splitTag and parseAnswer to an
 * Answer, and anything else to monostate. EventQueue is a bounded deque, pushed at the back and
 * popped from the front.
 */
#include "Protocol.h"

namespace zentu {

int nextTag(int tag)
{
    // nextTag(MaxTag) and any tag below 1, such as 0, both give 1.
    return tag >= 1 && tag < MaxTag ? tag + 1 : 1;
}

std::string requestLine(int tag, std::string_view command, std::string_view argument)
{
    std::string line(LineEnd);
    line += "@" + std::to_string(tag) + " ";
    line += command;
    if (!argument.empty()) {
        line += ' ';
        line += argument;
    }
    line += LineEnd;
    return line;
}

namespace {

std::optional<Answer> parseAnswer(std::string_view line)
{
    // "@<tag> OK[ <value>]" or "@<tag> ERR[ <reason>]"
    const std::optional<TaggedLine> tagged = splitTag(line);
    if (!tagged)
        return std::nullopt;
    const int tag = tagValue(tagged->tag);
    // "@3 ERR busy" gives tag 3, ok false, value "busy"; "@3 OKAY" matches neither status, since
    // what follows is neither empty nor a space.
    for (auto [status, ok] : {std::pair{std::string_view("OK"), true}, {"ERR", false}}) {
        if (!tagged->rest.starts_with(status))
            continue;
        std::string_view after = tagged->rest.substr(status.size());
        if (after.empty())
            return Answer{tag, ok, {}};
        if (after.front() == ' ')
            return Answer{tag, ok, std::string(after.substr(1))};
    }
    return std::nullopt;
}

} // namespace

Incoming parseLine(std::string_view line)
{
    if (line.starts_with('!')) {
        if (line.size() == 1)
            return std::monostate{};
        return Event{std::string(line.substr(1))};
    }
    if (line.starts_with('@')) {
        if (auto answer = parseAnswer(line))
            return *answer;
    }
    return std::monostate{};
}

void EventQueue::push(std::string text)
{
    // Dropping the oldest before the push keeps size at most Capacity.
    if (events_.size() == Capacity)
        events_.pop_front();
    events_.push_back(std::move(text));
}

std::optional<std::string> EventQueue::pop()
{
    if (events_.empty())
        return std::nullopt;
    std::string text = std::move(events_.front());
    events_.pop_front();
    return text;
}

} // namespace zentu
