/*
 * Exports the module's entry point, which runs the set-up dialog and writes the user's choice out.
 */
#include "DialogModule.h"

#include "CallerBuffer.h"
#include "SetupDialog.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) int
zentuRunSetupDialog(int baud, char *port, std::size_t size, int *chosenBaud)
{
    // Keeps this export's signature identical to the pointer type the loader calls it through.
    static_assert(std::is_same_v<decltype(&zentuRunSetupDialog), zentu::RunSetupDialog>);
    auto choice = zentu::runSetupDialog(baud);
    if (!choice || !port || !chosenBaud)
        return 0;
    zentu::copyOut(port, size, choice->port);
    *chosenBaud = choice->baud;
    return 1;
}
