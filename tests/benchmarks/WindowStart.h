// A program's start to its window mapped on an X display, and its memory once
// settled: what the start-up benchmarks measure. Header only, for benchmarks.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace window_start {

using Clock = std::chrono::steady_clock;

// A value of -1 means it was not obtained: startMs if no matching window appeared within 30 s, and
// the memory figures if their key was not found.
struct Run
{
    double startMs = -1;
    long rssKiB = -1;
    long pssKiB = -1;
};

inline long windowPid(Display *display, Window window)
{
    // The atom is interned once, on the first call, and reused after that.
    static const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    long pid = -1;
    // Only a property holding exactly one CARDINAL is taken as a pid; otherwise the result stays
    // -1.
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1)
        pid = long(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

// Reads the first line that starts with key and parses the number after it. For example, "VmRSS:
// 12345 kB" gives 12345, because strtol skips the spaces and stops at " kB". The result is -1 if
// the file cannot be read or has no such line.
inline long statusKiB(pid_t pid, const char *file, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::char_traits<char>::length(key), nullptr, 10);
    return -1;
}

// Starts argv (its program first) and waits until it maps a window of its own
// bigger than a few pixels; settleMs later reads its memory, then ends it.
inline Run measure(Display *display, const std::vector<std::string> &argv, int settleMs = 2000)
{
    Run run;
    // Events are selected before the fork so the child's map is not missed, and XSync with True
    // discards any events already queued.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    // In the child, stdout and stderr go to /dev/null. If execv fails, the child exits with 127,
    // and the parent waits out the full 30 s.
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    const Clock::time_point deadline = start + std::chrono::seconds(30);
    while (run.startMs < 0 && Clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // Maps of other processes' windows are ignored.
            if (event.type != MapNotify || windowPid(display, event.xmap.window) != pid)
                continue;
            XWindowAttributes attributes;
            // Windows of 50 pixels or less on a side are skipped, so that only the real window
            // counts.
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
        // This waits up to 100 ms for X traffic rather than spinning, and then checks the deadline
        // again.
        timeval tv{0, 100000};
        select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &tv);
    }
    // Memory once the program has settled after showing its window.
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    // The memory is read even when no window appeared.
    run.rssKiB = statusKiB(pid, "status", "VmRSS:");
    run.pssKiB = statusKiB(pid, "smaps_rollup", "Pss:");
    kill(pid, SIGTERM);
    int status;
    // This reaps the child so it does not stay a zombie.
    waitpid(pid, &status, 0);
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    return run;
}

// v is taken by value, so sorting does not change the caller's vector. For example, {3,1,2} gives
// 2, {4,1,3,2} gives (2+3)/2 = 2.5, and an empty vector gives 0.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace window_start
