// zentu-sim: a simulated Zentu device on a pseudo-terminal (docs/simulator.md).
#include "Options.h"
#include "Simulator.h"

#include <cstdio>
#include <fcntl.h>

namespace {

// A closed standard fd would be reused by the pseudo-terminal, and the line
// read as control input; /dev/null in its place reads as end of input.
void reopenClosedStandardFds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    reopenClosedStandardFds();
    zentu::sim::ParsedOptions parsed = zentu::sim::parseOptions(argc, argv);
    if (!parsed.options)
        return parsed.exitCode;
    if (parsed.options->help) {
        std::fputs(zentu::sim::usage().c_str(), stdout);
        return 0;
    }
    std::unique_ptr<zentu::sim::Replay> replay;
    if (!parsed.options->replay.empty()) {
        std::string error;
        replay = zentu::sim::Replay::load(parsed.options->replay, parsed.options->speed,
                                          parsed.options->onDivergence, error);
        if (!replay) {
            std::fprintf(stderr, "zentu-sim: %s\n", error.c_str());
            return 2;
        }
    }
    zentu::sim::Simulator simulator(*parsed.options, std::move(replay));
    return simulator.run();
}
