// libFuzzer over port-name resolution, with a registry that answers what the
// input says, so no directory or device of the machine is ever looked at.
//
// The input is NAME, or NAME LF ANSWER split at the last LF: no LF, nobody
// registered NAME; an empty ANSWER, the registry could not be read; else the
// registry's terminal for NAME.
#include "Expect.h"
#include "PortName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool refused(std::string_view name)
{
    if (name.empty() || name.size() > zentu::MaxPortArgument || name.find("..") != name.npos)
        return true;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// COMn with n from 1, written without a leading zero, as an unsigned long.
std::optional<unsigned long> comNumber(std::string_view name)
{
    if (!name.starts_with("COM") || name.size() == 3 || name[3] == '0')
        return std::nullopt;
    unsigned long n = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned long digit = static_cast<unsigned long>(c - '0');
        if (n > (std::numeric_limits<unsigned long>::max() - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t cut = input.rfind('\n');
    const std::string_view name = input.substr(0, cut);
    zentu::PortLookup answer;
    if (cut != input.npos) {
        const std::string_view terminal = input.substr(cut + 1);
        if (terminal.empty())
            answer.failed = true;
        else
            answer.path = std::string(terminal);
    }

    int asked = 0;
    const zentu::RegistryLookup registry = [&](const std::string &registered) {
        ++asked;
        expect(registered == name);
        return answer;
    };
    const zentu::PortLookup found = zentu::resolvePortName(name, registry);

    if (refused(name)) {
        expect(!found.path && !found.failed && asked == 0);
        return 0;
    }
    if (name.find('/') != name.npos) {
        expect(found.path == std::string(name) && !found.failed && asked == 0);
        return 0;
    }
    expect(asked == 1);
    if (answer.path || answer.failed) {
        // A registry that could not be read is an error, never another rule's path.
        expect(found.path == answer.path && found.failed == answer.failed);
        return 0;
    }
    expect(found.path && !found.failed);
    if (const std::optional<unsigned long> n = comNumber(name))
        expect(*found.path == "/dev/ttyS" + std::to_string(*n - 1));
    else
        expect(*found.path == "/dev/" + std::string(name));
    // Either way a name right in /dev, never a way out of it ("." is /dev
    // itself, which the line refuses as no terminal).
    const std::string_view entry = std::string_view(*found.path).substr(5);
    expect(entry.find('/') == entry.npos && entry != "..");
    return 0;
}
