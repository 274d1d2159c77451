/*
 * Answers the bench's own options before Qt starts. The first --help or --version found wins: its
 * text goes to standard output and the exit status is 0. Any other argument is left for Qt.
 */
#include "CommandLine.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *Help =
    "Usage: zentu-bench [--help] [--version] [QT-OPTION...]\n"
    "The Zentu test bench: one window to exercise a Zentu device on a serial port.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Qt's own options apply, e.g. -platform NAME or -style NAME (see man zentu-bench).\n";

} // namespace

std::optional<int> answerOwnOptions(int argc, char **argv)
{
    // The loop starts at 1 to skip the program name. Each argument is compared whole, so -h or
    // --helpx matches nothing and passes on to Qt.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Help, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zentu-bench %s\n", ZENTU_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}
