// Start-up of the bench beside another Qt serial-terminal program, on the same
// X display in the same run: process start to its window mapped, and resident
// memory once started. Prints figures; not a test.
//
//   bench_startup [RUNS] [OTHER-PROGRAM]     (DISPLAY must be set)
#include "WindowStart.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace window_start;

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string other = argc > 2 ? argv[2] : "/usr/bin/cutecom";
    const std::string programs[] = {ZENTU_BENCH_PATH, other};
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display (set DISPLAY, e.g. under Xvfb)\n");
        return 1;
    }
    // One unmeasured start each, so both read their libraries from a warm cache.
    for (const std::string &p : programs)
        measure(display, {p});

    std::vector<double> start[2], rss[2], pss[2];
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < 2; ++p) {
            const Run run = measure(display, {programs[p]});
            if (run.startMs < 0) {
                std::fprintf(stderr, "%s showed no window\n", programs[p].c_str());
                return 1;
            }
            start[p].push_back(run.startMs);
            rss[p].push_back(double(run.rssKiB));
            pss[p].push_back(double(run.pssKiB));
        }
    }
    std::printf("%d runs each, alternating, medians\n", runs);
    std::printf("%-28s %14s %10s %10s\n", "program", "start->shown", "RSS", "PSS");
    for (int p = 0; p < 2; ++p)
        std::printf("%-28s %11.1f ms %7.1f MiB %7.1f MiB\n",
                    programs[p].substr(programs[p].rfind('/') + 1).c_str(), median(start[p]),
                    median(rss[p]) / 1024, median(pss[p]) / 1024);
    std::printf("%-28s %14.2f %10.2f %10.2f\n", "ratio bench / other",
                median(start[0]) / median(start[1]), median(rss[0]) / median(rss[1]),
                median(pss[0]) / median(pss[1]));
    XCloseDisplay(display);
    return 0;
}
