// Windows-1252, the device's character set, without Qt: what the simulator's
// UTF-8 control texts become on the line. The hosts convert with Qt; a test
// holds the two to the same bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// Nothing when the text is not UTF-8 or holds a character with no
// Windows-1252 byte: a different text must not go out in its place.
std::optional<std::string> windows1252FromUtf8(std::string_view utf8);

} // namespace zentu
