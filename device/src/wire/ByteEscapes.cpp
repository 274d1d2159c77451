/*
 * escapeBytes makes one pass over the bytes. It writes the four named escapes, \xHH for every
 * other byte outside printable ASCII, and printable bytes as they are. unescapeBytes makes one
 * pass over the text and undoes each escape. It refuses the whole text at the first malformed
 * escape, so no partial result is ever returned.
 */
#include "ByteEscapes.h"

namespace zentu {

namespace {

// Gives the value of one hex digit of either case, or -1, which unescapeBytes treats as a
// malformed \xHH.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string escapeBytes(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // The output is never shorter than the input, since each byte becomes one to four characters.
    text.reserve(bytes.size());
    for (char c : bytes) {
        // The cast to unsigned makes bytes 0x80 and up compare above 0x7f instead of as negative
        // values.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\\':
            text += "\\\\";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            // For example, 0xE9 becomes "\xE9" (high nibble E, low nibble 9), and DEL (0x7F)
            // becomes "\x7F".
            if (byte < 0x20 || byte >= 0x7f) {
                text += "\\x";
                text.push_back(digits[byte >> 4]);
                text.push_back(digits[byte & 0xf]);
            } else {
                text.push_back(c);
            }
        }
    }
    return text;
}

std::optional<std::string> unescapeBytes(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.push_back(text[i]);
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text is refused.
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case 'r':
            bytes.push_back('\r');
            break;
        case 'n':
            bytes.push_back('\n');
            break;
        case 't':
            bytes.push_back('\t');
            break;
        case '\\':
            bytes.push_back('\\');
            break;
        case 'x': {
            // Both digits must exist: at i = size-3, i+2 is the last index.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // For example, "\xe9" gives 14*16+9 = 233.
            bytes.push_back(static_cast<char>(high * 16 + low));
            // This steps over the two digits; the loop's ++i then moves past the second one.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace zentu
