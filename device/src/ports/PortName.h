// Port name to device path: a path, a registered simulator, COMn, /dev/NAME.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentu {

constexpr std::size_t MaxPortName = 255;

// Answers the registration path of a bare name when a simulator holds it.
using RegistryLookup = std::function<std::optional<std::string>(const std::string &name)>;

// The path a port name stands for, in the order of docs/protocol.md: a path,
// a registered simulator, COMn, /dev/NAME. Nothing when the name is refused
// (empty, too long, holding ".." or a control byte).
std::optional<std::string> resolvePortName(std::string_view name, const RegistryLookup &registered);

// The registration of a running simulator: a symbolic link in the private
// port directory whose target exists and whose lock a simulator holds. A
// stale link (its simulator gone) counts as no registration.
std::optional<std::string> registeredPort(const std::string &name);

} // namespace zentu
