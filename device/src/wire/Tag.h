// A request tag, as both ends of the line read it: 1 to MaxTag in decimal,
// without a leading zero.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zentu {

constexpr std::size_t MaxTagDigits = 9;
constexpr int MaxTag = 999'999'999; // the largest of MaxTagDigits digits

// A request or answer line cut into its tag's digits and the rest: "@", the
// tag, then a space and the rest, or the end.
struct TaggedLine
{
    std::string_view tag;
    std::string_view rest;
};
std::optional<TaggedLine> splitTag(std::string_view line);

// The value of digits splitTag found.
int tagValue(std::string_view digits);

} // namespace zentu
