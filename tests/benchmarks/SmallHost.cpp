// The smallest host of the library, for bench_library_load: opens the port
// it is given, asks for the version and finalizes. Links libZentu alone.
#include "Zentu.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    char text[ZENTU_TEXT_SIZE] = {};
    if (openCom(text, argv[1]) != 0)
        return 1;
    const bool answered = getVersionInfo(text) > 0;
    finalize();
    return answered ? 0 : 1;
}
