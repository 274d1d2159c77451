/*
 * Maps open failures to the short texts handed to the caller, and maps errno values from opening a
 * port to those failures.
 */
#include "OpenError.h"

#include <cerrno>

namespace zentu {

const char *openErrorText(OpenError error)
{
    // Windows-1252 bytes: the bench shows them as they are.
    switch (error) {
    case OpenError::None:
        return "";
    case OpenError::BadName:
        return "Nome inv.";
    case OpenError::Missing:
        return "Ausente";
    case OpenError::Busy:
        return "Ocupada";
    case OpenError::Denied:
        return "Negado";
    case OpenError::NotTty:
        // Each hex escape is one byte, so this text is nine characters, exactly ZENTU_TEXT_MAX.
        return "N\xE3o \xE9 tty";
    case OpenError::Config:
        return "Falha cfg";
    case OpenError::AlreadyOpen:
        return "J\xE1 aberta";
    case OpenError::Failed:
        // Failed falls out of the switch, so it and any value outside the enumerators get the
        // generic text.
        break;
    }
    return "Falha";
}

OpenError openErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case EIO: // a ttyS node with no UART behind it
        return OpenError::Missing;
    case EBUSY:
        return OpenError::Busy;
    case EACCES:
    case EPERM:
        return OpenError::Denied;
    case ENAMETOOLONG:
        return OpenError::BadName;
    // Any other errno is reported as a generic failure.
    default:
        return OpenError::Failed;
    }
}

} // namespace zentu
