// The two byte-text conversions of the simulator: the C escapes a tester types
// on the control input, and the escaped form the log shows every byte in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu::sim {

// Decodes \r \n \t \\ and \xHH (two hex digits); nothing for any other escape.
std::optional<std::string> decodeEscapes(std::string_view text);

// Printable ASCII as is; a backslash and every other byte as an escape that
// decodeEscapes turns back into the same byte.
std::string escaped(std::string_view bytes);

} // namespace zentu::sim
