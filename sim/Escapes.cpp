#include "Escapes.h"

#include "ByteEscapes.h"

namespace zentu::sim {

// The line trace writes and reads the same escapes: a byte looks alike in
// the log, in a trace and in what a tester types.
std::optional<std::string> decodeEscapes(std::string_view text)
{
    return unescapeBytes(text);
}

std::string escaped(std::string_view bytes)
{
    return escapeBytes(bytes);
}

} // namespace zentu::sim
