/*
 * splitTag checks only the form "@digits" followed by a space or the end. tagValue turns those
 * digits into their value, at most MaxTag.
 */
#include "Tag.h"

#include <charconv>

namespace zentu {

std::optional<TaggedLine> splitTag(std::string_view line)
{
    if (!line.starts_with('@'))
        return std::nullopt;
    std::size_t end = 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
    const std::string_view tag = line.substr(1, end - 1);
    // "@0001234" is no tag of 1234.
    if (tag.empty() || tag.size() > MaxTagDigits || tag.front() == '0')
        return std::nullopt;
    if (end == line.size())
        return TaggedLine{tag, {}};
    // Text such as "@12x" is refused, because the digits must end at a space or at the line's end.
    if (line[end] != ' ')
        return std::nullopt;
    return TaggedLine{tag, line.substr(end + 1)};
}

int tagValue(std::string_view digits)
{
    int tag = 0;
    // The result of from_chars is unchecked; this relies on splitTag's digit count.
    std::from_chars(digits.data(), digits.data() + digits.size(), tag);
    return tag;
}

} // namespace zentu
