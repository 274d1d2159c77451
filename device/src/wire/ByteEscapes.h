// Line bytes written for people, and read back: the one escaping of the
// simulator's control input and log and of the line trace. The escaped text
// is printable ASCII, so valid UTF-8 whatever the bytes, and undoes to the
// very bytes it was made from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// Printable ASCII as it is; CR, LF, tab and backslash as \r \n \t \\, every
// other byte (control bytes, DEL, 0x80 and up) as \xHH, upper-case.
std::string escapeBytes(std::string_view bytes);

// The inverse: \r \n \t \\ and \xHH (hex digits of either case, as a person
// types them); nothing for any other escape or a backslash at the end.
std::optional<std::string> unescapeBytes(std::string_view text);

} // namespace zentu
