// Start-up of the bench beside another Qt serial-terminal program, on the same
// X display in the same run: process start to its window mapped, and resident
// memory once started. Prints figures; not a test.
//
//   bench_startup [RUNS] [OTHER-PROGRAM]     (DISPLAY must be set)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run
{
    double startMs = -1;
    long rssKiB = -1;
    long pssKiB = -1;
};

long windowPid(Display *display, Window window)
{
    static const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1)
        pid = long(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

long statusKiB(pid_t pid, const char *file, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::char_traits<char>::length(key), nullptr, 10);
    return -1;
}

// Starts program and waits until it maps a window of its own bigger than a few pixels.
Run measure(Display *display, const std::string &program)
{
    Run run;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const Clock::time_point deadline = start + std::chrono::seconds(30);
    while (run.startMs < 0 && Clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify || windowPid(display, event.xmap.window) != pid)
                continue;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, event.xmap.window, &attributes) &&
                attributes.width > 50 && attributes.height > 50) {
                run.startMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        if (run.startMs >= 0)
            break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(display), &fds);
        timeval tv{0, 100000};
        select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &tv);
    }
    // Memory once the program has settled after showing its window.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run.rssKiB = statusKiB(pid, "status", "VmRSS:");
    run.pssKiB = statusKiB(pid, "smaps_rollup", "Pss:");
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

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
        measure(display, p);

    std::vector<double> start[2], rss[2], pss[2];
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < 2; ++p) {
            const Run run = measure(display, programs[p]);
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
