/*
 * Pure functions over UTF-16 views and strings: trimming by code value, an integer parser with its
 * own prefixes and limits, the conversion failure's message, the full-stop test and a per-axis
 * clamp for window placement. None of them keeps state, so they may be called in any order.
 */
#include "Rules.h"

#include <algorithm>

namespace rules {

namespace {

bool isControlOrBlank(char16_t c)
{
    // NUL counts as blank too, so trailing NUL padding trims away along with spaces and control
    // characters.
    return c <= 32;
}

// Only ASCII digits: the conversion being kept knows no other script.
int digitValue(char16_t c, int base)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

std::u16string_view trimmed(std::u16string_view text)
{
    while (!text.empty() && isControlOrBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isControlOrBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int32_t> toInt32(std::u16string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with nothing after it, such as '-', '$' or '0x', is none.
    if (i == n)
        return std::nullopt;

    // value never exceeds limit, which is at most 2^32, before the next multiply, so 64 bits
    // cannot overflow. Example: '-2147483648' reaches 2147483648 exactly and wraps to INT32_MIN,
    // while '2147483648' passes INT32_MAX and is none.
    const std::uint64_t limit = base == 16 ? UINT32_MAX
                                : negative ? std::uint64_t(INT32_MAX) + 1
                                           : INT32_MAX;
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const int digit = digitValue(s[i], base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    // Two's complement wrap, as the legacy conversion does for "$FFFFFFFF" (-1).
    const std::uint32_t bits = negative ? 0u - std::uint32_t(value) : std::uint32_t(value);
    return std::int32_t(bits);
}

std::u16string notAnInteger(std::u16string_view text)
{
    return u"'" + std::u16string(text) + u"' is not a valid integer value";
}

std::u16string withFullStop(std::u16string_view message)
{
    std::u16string shown(message);
    // Example: 'value' gains a stop, while a message ending in '.', ')' or '!' sorts at or before
    // '.' and is left unchanged.
    if (!shown.empty() && shown.back() > u'.')
        shown += u'.';
    return shown;
}

Point fitOnScreen(const Rect &frame, const Rect &available)
{
    // latest is the last start that keeps the whole length inside the area. Example: area at 0,
    // 1920 wide, and a frame at 1800, 300 wide, gives latest 1620, so the frame moves to 1620; a
    // frame 2000 wide gives latest -80, and max returns 0.
    const auto fit = [](int start, int length, int areaStart, int areaLength) {
        const int latest = areaStart + areaLength - length;
        return std::max(areaStart, std::min(start, latest));
    };
    return {fit(frame.x, frame.width, available.x, available.width),
            fit(frame.y, frame.height, available.y, available.height)};
}

} // namespace rules
