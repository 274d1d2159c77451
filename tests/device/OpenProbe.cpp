// A second process for the tests: opens a port with the real library and
// prints openCom's error text ("" when open). With --hold it keeps the port
// open until its standard input ends. With --dialog it asks for the set-up
// dialog, as a host without widgets would, and prints the result.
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
    bool hold = argc == 3 && std::strcmp(argv[1], "--hold") == 0;
    if (argc != 2 && !hold) {
        std::fprintf(stderr, "usage: zentu-open-probe [--hold] PORT | --dialog\n");
        return 2;
    }
    char error[ZENTU_TEXT_SIZE] = {};
    openCom(error, argv[argc - 1]);
    std::printf("%s\n", error);
    std::fflush(stdout);
    if (hold)
        while (std::getchar() != EOF) {
        }
    finalize();
    return 0;
}
