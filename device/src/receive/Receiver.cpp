#include "Receiver.h"

#include <variant>

namespace zentu {

std::optional<Answer> Receiver::take(std::string_view bytes, int awaitedTag)
{
    std::optional<Answer> answer;
    for (std::string &line : splitter_.feed(bytes)) {
        Incoming incoming = parseLine(line);
        if (auto *event = std::get_if<Event>(&incoming)) {
            events_.push(std::move(event->text));
        } else if (auto *reply = std::get_if<Answer>(&incoming)) {
            // Only the first answer with our tag counts; a later one is stale too.
            if (reply->tag == awaitedTag && awaitedTag != 0 && !answer)
                answer = std::move(*reply);
        }
    }
    return answer;
}

void Receiver::reset()
{
    splitter_.reset();
    events_.clear();
}

} // namespace zentu
