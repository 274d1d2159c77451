// The set-up dialog is a module of its own, libzentu-dialog.so, which
// libZentu loads on the first openSetupDialog: a host that never asks for the
// dialog never loads Qt. This is all the two share.
#pragma once

#include <cstddef>
#include <string>

namespace zentu {

// What the user chose in the dialog.
struct DialogChoice
{
    std::string port;
    int baud = 0;
};

// The module's place, relative to the directory libZentu.so.1 was loaded from.
inline constexpr const char *DialogModulePath = "zentu/libzentu-dialog.so";

// Its one entry point: shows the dialog over the host's window. On OK
// writes the chosen port (NUL-terminated, cut to size) and rate and returns 1;
// 0 on Cancel, or when the host has no QApplication to show it with.
inline constexpr const char *DialogModuleEntry = "zentuRunSetupDialog";
using RunSetupDialog = int (*)(int baud, char *port, std::size_t size, int *chosenBaud);

} // namespace zentu
