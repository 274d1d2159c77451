// Cuts a byte stream into protocol lines, as both ends of the line must:
// CR, LF or CR LF end a line, empty lines vanish, control bytes are dropped,
// and an overlong line is thrown away whole so garbage costs bounded memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu {

// True when text holds a byte a line drops (a control byte) or ends at.
bool hasControlByte(std::string_view text);

class LineSplitter
{
public:
    static constexpr std::size_t MaxLine = 256;

    // Appends bytes; complete lines are returned in arrival order.
    std::vector<std::string> feed(std::string_view bytes);

    // One line as it came, its end cut, as feed gives it: control bytes
    // dropped; none when that leaves it empty, it is too long, or it holds a
    // line end. What the trace marks a received line by, and its reader reads.
    static std::optional<std::string> lineOf(std::string_view raw);

    // True when part of a line has arrived and its end has not.
    bool midLine() const { return !current_.empty() || discarding_; }

    void reset();

private:
    std::string current_;
    bool discarding_ = false;
};

} // namespace zentu
