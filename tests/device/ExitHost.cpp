// A host that finalizes the library from its own exit handlers, as many
// hosts' clean-up code does, with events still queued in the library. It
// opens the port, lets two events queue, takes one, and returns from main.
//   zentu-exit-host atexit|global|both PORT
#include "Zentu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// After finalize every call must still be harmless.
void finalizeAndCallOn()
{
    finalize();
    char text[ZENTU_TEXT_SIZE];
    char event[ZENTU_EVENT_SIZE];
    getEvent(event, 0);
    isConnected();
    getVersionInfo(text);
    openCom(text, "COM6");
    closeCom();
    finalize();
}

bool finalizeInDestructor = false;

// Constructed before main, so destroyed after anything the library makes on
// its first call.
struct CleanUp
{
    ~CleanUp()
    {
        if (finalizeInDestructor)
            finalizeAndCallOn();
    }
} cleanUp;

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zentu-exit-host atexit|global|both PORT\n");
        return 2;
    }
    const bool both = std::strcmp(argv[1], "both") == 0;
    // Registered before the first library call.
    if (both || std::strcmp(argv[1], "atexit") == 0)
        std::atexit(finalizeAndCallOn);
    finalizeInDestructor = both || std::strcmp(argv[1], "global") == 0;

    char error[ZENTU_TEXT_SIZE] = {};
    if (openCom(error, argv[2]) != 0) {
        std::printf("open: %s\n", error);
        return 1;
    }
    // The simulator chatters: an event before each answer.
    checkConnectionStatus();
    checkConnectionStatus();
    char event[ZENTU_EVENT_SIZE] = {};
    getEvent(event, 0);
    std::printf("event %s\n", event);
    std::fflush(stdout);
    return 0;
}
