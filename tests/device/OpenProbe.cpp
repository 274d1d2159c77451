// A second process for the tests: opens a port with the real library and
// prints openCom's error text ("" when open). With --hold it keeps the port
// open until its standard input ends. With --ask it asks for the id once and
// prints the result and the text ("0 " when the request failed), then ends at
// once. With --dialog it asks for the set-up dialog, as a host without
// widgets would, and prints the result.
#include "Zentu.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--dialog") == 0) {
        char port[ZENTU_TEXT_SIZE] = "unchanged";
        std::printf("%d %s\n", int(openSetupDialog(port)), port);
        return 0;
    }
    const bool hold = argc == 3 && std::strcmp(argv[1], "--hold") == 0;
    const bool ask = argc == 3 && std::strcmp(argv[1], "--ask") == 0;
    if (argc != 2 && !hold && !ask) {
        std::fprintf(stderr, "usage: zentu-open-probe [--hold | --ask] PORT | --dialog\n");
        return 2;
    }
    char error[ZENTU_TEXT_SIZE] = {};
    openCom(error, argv[argc - 1]);
    if (ask) {
        char id[ZENTU_TEXT_SIZE] = {};
        const int n = getId(id);
        std::printf("%d %s\n", n, id);
    } else {
        std::printf("%s\n", error);
    }
    std::fflush(stdout);
    if (hold)
        while (std::getchar() != EOF) {
        }
    finalize();
    return 0;
}
