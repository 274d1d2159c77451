// libFuzzer over the escaping of line bytes, which are the device's choosing:
// whatever they are, the escaped text is one line of printable ASCII (so a
// trace is valid UTF-8), and its inverse gives back the very bytes.
#include "ByteEscapes.h"
#include "Expect.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    const std::string text = zentu::escapeBytes(raw);

    for (unsigned char c : text)
        expect(c >= 0x20 && c < 0x7f);
    expect(text.size() >= raw.size() && text.size() <= 4 * raw.size());
    const std::optional<std::string> back = zentu::unescapeBytes(text);
    expect(back && *back == raw);

    return 0;
}
