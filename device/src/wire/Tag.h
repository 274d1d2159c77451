// A request tag, as both ends of the line read it: 1 to MaxTag in decimal,
// without a leading zero. Each end parses it with its own code.
#pragma once

#include <cstddef>

namespace zentu {

constexpr std::size_t MaxTagDigits = 9;
constexpr int MaxTag = 999'999'999; // the largest of MaxTagDigits digits

} // namespace zentu
