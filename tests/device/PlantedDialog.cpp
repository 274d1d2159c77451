// What someone else could leave as zentu/libzentu-dialog.so in a directory a
// host moves to: it says so if it is ever called.
#include <cstddef>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int
zentuRunSetupDialog(int, char *port, std::size_t size, int *chosenBaud)
{
    if (port && size > 7)
        std::memcpy(port, "PLANTED", 8);
    if (chosenBaud)
        *chosenBaud = 9600;
    return 1;
}
