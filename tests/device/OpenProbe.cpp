// A second process for the tests: opens a port with the real library and
// prints openCom's error text ("" when open). With --hold it keeps the port
// open until its standard input ends. With --ask it asks for the id once and
// prints the result and the text ("0 " when the request failed), then ends at
// once. With --dialog it asks for the set-up dialog, as a host without
// widgets would, and prints the result. With --fork END it forks a child
// without exec that ends by END (exit, finalize or closeCom), waits for it,
// prints "connected" while its own line is still open (no error text), and
// holds the port as --hold does.
#include "Zentu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--dialog") == 0) {
        char port[ZENTU_TEXT_SIZE] = "unchanged";
        std::printf("%d %s\n", int(openSetupDialog(port)), port);
        return 0;
    }
    const bool forked = argc == 4 && std::strcmp(argv[1], "--fork") == 0;
    const bool hold = forked || (argc == 3 && std::strcmp(argv[1], "--hold") == 0);
    const bool ask = argc == 3 && std::strcmp(argv[1], "--ask") == 0;
    if (argc != 2 && !hold && !ask) {
        std::fprintf(stderr, "usage: zentu-open-probe [--hold | --ask | --fork END] PORT | "
                             "--dialog\n");
        return 2;
    }
    char error[ZENTU_TEXT_SIZE] = {};
    openCom(error, argv[argc - 1]);
    if (forked) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            if (std::strcmp(argv[2], "exit") == 0)
                std::exit(0); // the library's exit handler runs
            if (std::strcmp(argv[2], "finalize") == 0)
                finalize();
            else
                closeCom();
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            std::printf("child failed\n");
        else
            std::printf("%s\n", isConnected() ? "connected" : "closed");
    } else if (ask) {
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
