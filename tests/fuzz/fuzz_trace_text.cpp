// libFuzzer over the trace's escaping of line bytes, which are the device's
// choosing: whatever they are, the entry stays one printable line, and no two
// texts are written alike.
#include "LineTrace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void expect(bool holds)
{
    if (!holds)
        std::abort();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The reader's side of the escapes, as a trace's reader would undo them;
// nothing for a text the escaping can never write.
std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    const std::string text = zentu::escapeTraceText(raw);

    // One line of the file: no control byte (CR and LF least of all) gets through.
    for (unsigned char c : text)
        expect(c >= 0x20 && c != 0x7f);
    // Bytes from 0x80 up are the device's Windows-1252 text and stay as they are.
    expect(text.size() >= raw.size() && text.size() <= 4 * raw.size());
    // Nothing is lost or made ambiguous: the escapes undo to the very bytes.
    const std::optional<std::string> back = unescape(text);
    expect(back && *back == raw);
    return 0;
}
