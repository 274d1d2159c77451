// The one way text reaches a caller's buffer across the C interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace zentu {

// Writes text, cut to size - 1 bytes, and a NUL into buffer. Returns the
// number of characters written; a NULL buffer or size 0 writes nothing.
inline int copyOut(char *buffer, std::size_t size, std::string_view text)
{
    if (!buffer || size == 0)
        return 0;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return int(n);
}

} // namespace zentu
