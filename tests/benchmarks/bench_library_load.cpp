// What a small host of the library costs to start: wall time from its start
// to its exit and its peak resident memory, over many runs of a host that
// opens a port, asks one thing and finalizes, without the set-up dialog
// (SmallHost.cpp, linked to the library alone).
// Not a test: it only prints figures.
//   bench_library_load [RUNS]   (default 50)
#include "SimProcess.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

struct Run
{
    double ms = 0;
    long maxRssKiB = 0;
    bool ok = false;
};

Run runHost()
{
    using Clock = std::chrono::steady_clock;
    char path[] = ZENTU_SMALL_HOST;
    char port[] = "COM6";
    char *argv[] = {path, port, nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.maxRssKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;

    SimProcess sim;
    sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    sim.process().setStandardErrorFile(QProcess::nullDevice());
    if (!sim.start()) {
        std::fprintf(stderr, "bench_library_load: zentu-sim did not start\n");
        return 1;
    }
    std::vector<double> times, memory;
    for (int i = 0; i < runs; ++i) {
        const Run run = runHost();
        if (!run.ok) {
            std::fprintf(stderr, "bench_library_load: run %d failed\n", i + 1);
            return 1;
        }
        times.push_back(run.ms);
        memory.push_back(double(run.maxRssKiB));
    }
    std::printf("small host (open, getVersionInfo, finalize), %d runs: start to exit median "
                "%.2f ms, peak resident memory median %.0f KiB\n",
                runs, median(times), median(memory));
    return 0;
}
