// The rows of the window's rules, in one place: the Qt tests check the
// window's wrappers against them, and the plain tests check the rules
// themselves, on Linux and under Wine.
#pragma once

#include "Rules.h"

#include <climits>
#include <cstdint>
#include <string_view>

namespace rows {

// One row for rules::trimmed. The rows keep code 33, the no-break space and DEL, so only codes up
// to 32 (blanks and control characters) are cut, and only at the ends.
struct Trim
{
    std::string_view name;
    std::u16string_view text;
    std::u16string_view trimmed;
};

// Shared by the Qt window tests and the plain tests, so both check the same cases.
inline constexpr Trim trim[] = {
    {"blanks at both ends", u"  COM6  ", u"COM6"},
    {"control characters at both ends", u"\t\r\nCOM6\x01\x1f", u"COM6"},
    {"blanks inside kept", u" 12 34 ", u"12 34"},
    {"only blanks become empty", u" \t  ", u""},
    {"empty stays empty", u"", u""},
    {"code 33 is not trimmed", u"!x!", u"!x!"},
    {"no-break space is not trimmed", u"\u00a0x\u00a0", u"\u00a0x\u00a0"},
    {"DEL is not trimmed", u"\x7fx\x7f", u"\x7fx\x7f"},
};

// One row that rules::toInt32 must convert to value.
struct Accepted
{
    std::string_view name;
    std::u16string_view text;
    std::int32_t value;
};

// Decimal may carry a sign and leading zeros; hex follows $, x, X, 0x or 0X and wraps at 32 bits,
// so $FFFFFFFF is -1 and $80000000 is INT_MIN, and leading zeros past eight digits still fit.
inline constexpr Accepted accepted[] = {
    {"decimal", u"5", 5},
    {"zero", u"0", 0},
    {"plus sign", u"+7", 7},
    {"minus sign", u"-1", -1},
    {"leading zeros are decimal", u"0010", 10},
    {"decimal INT_MAX", u"2147483647", INT_MAX},
    {"decimal INT_MIN", u"-2147483648", INT_MIN},
    {"hex after $", u"$1F", 31},
    {"hex after x", u"x10", 16},
    {"hex after X", u"Xff", 255},
    {"hex after 0x", u"0x8", 8},
    {"hex after 0X", u"0XA", 10},
    {"signed hex", u"-$10", -16},
    {"hex $FFFFFFFF wraps to -1", u"$FFFFFFFF", -1},
    {"hex $80000000 wraps to INT_MIN", u"$80000000", INT_MIN},
    {"hex with leading zeros past 8 digits", u"$000000001", 1},
};

// One row for which rules::toInt32 must give no value.
struct Refused
{
    std::string_view name;
    std::u16string_view text;
};

// Decimal must stay within INT_MIN..INT_MAX while hex must fit 32 bits, and nothing is trimmed
// first, so " 5" fails.
inline constexpr Refused refused[] = {
    {"empty fails", u""},
    {"letters fail", u"abc"},
    {"digits then letters fail", u"12a"},
    {"sign alone fails", u"-"},
    {"$ alone fails", u"$"},
    {"0x alone fails", u"0x"},
    {"hex digit without prefix fails", u"1F"},
    {"decimal past INT_MAX fails", u"2147483648"},
    {"decimal below INT_MIN fails", u"-2147483649"},
    {"huge decimal fails", u"99999999999999999999999"},
    {"hex past 32 bits fails", u"$100000000"},
    {"blank inside fails", u"1 2"},
    {"untrimmed blank fails", u" 5"},
    {"two signs fail", u"+-5"},
    {"decimal point fails", u"1.0"},
    {"exponent fails", u"1e3"},
    {"non-ASCII digits fail", u"\u0661\u0662"},
    {"fullwidth digits fail", u"\uff15"},
};

// One row for rules::withFullStop: message in, shown text expected.
struct FullStop
{
    std::string_view name;
    std::u16string_view message;
    std::u16string_view shown;
};

// The rows add a full stop only when the last character sorts after '.': '!' and '-' come before
// it and get none, '/' comes after and gets one; an empty message stays empty.
inline constexpr FullStop fullStop[] = {
    {"conversion failure gets a full stop", u"'abc' is not a valid integer value",
     u"'abc' is not a valid integer value."},
    {"ending in a full stop gets none", u"Done.", u"Done."},
    {"ending in ! gets none", u"Stop!", u"Stop!"},
    {"ending in a digit gets one", u"code 5", u"code 5."},
    {"ending in - gets none, it sorts before .", u"a -", u"a -"},
    {"ending in / gets one, it sorts after .", u"a/", u"a/."},
    {"ending in an accent gets one", u"não", u"não."},
    {"empty message stays empty", u"", u""},
};

// One row for rules::fitOnScreen, with rectangles as x, y, width, height and topLeft the expected
// position.
struct Fit
{
    std::string_view name;
    rules::Rect frame;
    rules::Rect available;
    rules::Point topLeft;
};

// The window's designed frame: 1013 + 621 = 1634 and 468 + 445 = 913, so it fits on fullHd as it
// is.
inline constexpr rules::Rect designed{1013, 468, 621, 445};
inline constexpr rules::Rect fullHd{0, 0, 1920, 1080};

// Each side moves back just enough to fit: on 1024 x 768, x = 1024 - 621 = 403 and y = 768 - 445 =
// 323; with a 1920 x 880 area only y moves, to 880 - 445 = 435; a frame larger than the screen is
// clamped to the screen's top-left, here 0, 0.
inline constexpr Fit fit[] = {
    {"designed position kept where it fits", designed, fullHd, {1013, 468}},
    {"moved left and up the least on a small screen", designed, {0, 0, 1024, 768}, {403, 323}},
    {"only the overlapping side moves", {1013, 100, 621, 445}, {0, 0, 1280, 1024}, {659, 100}},
    {"fits exactly to the last pixel", {1299, 635, 621, 445}, fullHd, {1299, 635}},
    {"a task bar's reserved area counts", designed, {0, 0, 1920, 880}, {1013, 435}},
    {"second screen's origin respected", designed, {1920, 0, 1280, 1024}, {1920, 468}},
    {"larger than the screen keeps its top-left on it", designed, {0, 0, 600, 400}, {0, 0}},
};

} // namespace rows
