// The window's rules that need no window, kept from the program the bench
// replaces: field trimming, the integer conversion and its message, when the
// failure report adds a full stop, and where the window fits on screen. Plain
// C++ without Qt, so they build and are tested on every platform the bench
// targets; FieldText, FailureReport and WindowPlacement wrap them for Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rules {

// Without every leading and trailing code of 32 or less (blanks and control
// characters); an all-blank text becomes empty.
std::u16string_view trimmed(std::u16string_view text);

// An optional sign, then ASCII decimal digits, or hexadecimal ones after "$",
// "x", "X", "0x" or "0X". Hexadecimal takes up to 32 bits and wraps into the
// signed range; decimal must fit in it. Anything else, empty included, is none.
std::optional<std::int32_t> toInt32(std::u16string_view text);

// The conversion failure's message: "'text' is not a valid integer value".
std::u16string notAnInteger(std::u16string_view text);

// The failure report ends a message with a full stop when its last character
// sorts after '.'.
std::u16string withFullStop(std::u16string_view message);

struct Point
{
    int x = 0;
    int y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The top-left for frame that keeps it where it is when it fits inside
// available, otherwise moves it the least that makes it fit; a frame larger
// than available keeps its top-left corner on screen.
Point fitOnScreen(const Rect &frame, const Rect &available);

} // namespace rules
