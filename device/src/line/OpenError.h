// Why openCom refused a port, and the short text the bench shows for it.
#pragma once

namespace zentu {

enum class OpenError {
    None,
    BadName,
    Missing,
    Busy,
    Denied,
    NotTty,
    Config,
    AlreadyOpen,
    Failed,
};

// The Windows-1252 text of docs/protocol.md, at most 9 bytes; "" for None.
const char *openErrorText(OpenError error);

// Maps an errno from stat or open of a port.
OpenError openErrorFromErrno(int error);

} // namespace zentu
