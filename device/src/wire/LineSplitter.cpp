/*
 * feed keeps an unfinished line in current_ across calls and sets discarding_ while an overlong
 * line runs to its end. lineOf runs one raw line through a fresh splitter to get what feed would
 * give.
 */
#include "LineSplitter.h"

#include <algorithm>

namespace zentu {

bool hasControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        // With CR LF, the LF meets an empty current_, so only one line comes out.
        if (byte == '\r' || byte == '\n') {
            if (!discarding_ && !current_.empty())
                lines.push_back(std::move(current_));
            current_.clear();
            discarding_ = false;
        } else if (byte < 0x20 || byte == 0x7f || discarding_) {
            continue;
        } else if (current_.size() == MaxLine) {
            current_.clear();
            discarding_ = true;
        } else {
            current_.push_back(c);
        }
    }
    return lines;
}

std::optional<std::string> LineSplitter::lineOf(std::string_view raw)
{
    if (raw.find_first_of("\r\n") != std::string_view::npos)
        return std::nullopt;
    LineSplitter splitter;
    splitter.feed(raw);
    // The "\n" ends the line; the result is empty when everything was dropped or was too long.
    std::vector<std::string> lines = splitter.feed("\n");
    if (lines.empty())
        return std::nullopt;
    return std::move(lines.front());
}

void LineSplitter::reset()
{
    current_.clear();
    discarding_ = false;
}

} // namespace zentu
