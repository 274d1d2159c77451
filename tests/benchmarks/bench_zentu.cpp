// Prints what the library costs on top of the line: the round trip of
// testCom against zentu-sim beside a bare write-and-read of the same bytes
// on the same pseudo-terminal, and an idle getEvent beside a bare
// zero-timeout poll. Not a test: it only prints figures.
#include "SimProcess.h"
#include "Zentu.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures
{
    double median = 0;
    double p90 = 0;
};

// Times each of count runs of step, in microseconds.
Figures measure(int count, const std::function<bool()> &step)
{
    std::vector<double> times;
    times.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        if (!step()) {
            std::fprintf(stderr, "bench_zentu: run %d failed\n", i);
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10]};
}

int openRaw(const QString &path)
{
    int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || tcgetattr(fd, &tio) != 0)
        return -1;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// The library's request for testCom("AT\r\n"), written and its answer read.
bool bareRoundTrip(int fd, int tag)
{
    const std::string request = "@" + std::to_string(tag) + " RAW AT\r\n";
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size()))
        return false;
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) != 1)
            return false;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            answer.append(buffer, std::size_t(n));
        else if (n == 0 || errno != EAGAIN)
            return false;
    }
    return answer.starts_with("@" + std::to_string(tag) + " OK OK");
}

// What getEvent must do at least to learn that nothing is pending.
bool bareIdlePoll(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 0;
}

void print(const char *what, Figures library, Figures bare, const char *unit, double scale)
{
    std::printf(
        "%-28s  library %9.2f %s (p90 %9.2f)   bare %9.2f %s (p90 %9.2f)   extra %+9.2f %s\n", what,
        library.median * scale, unit, library.p90 * scale, bare.median * scale, unit,
        bare.p90 * scale, (library.median - bare.median) * scale, unit);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int trips = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int idles = trips * 50;

    SimProcess sim;
    // The simulator logs every line; that is its business, not ours to print.
    sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    sim.process().setStandardErrorFile(QProcess::nullDevice());
    if (!sim.start(QStringLiteral("BENCH1"))) {
        std::fprintf(stderr, "bench_zentu: zentu-sim did not start\n");
        return 1;
    }

    int fd = openRaw(sim.ttyPath());
    if (fd < 0) {
        std::fprintf(stderr, "bench_zentu: cannot open %s\n", qPrintable(sim.ttyPath()));
        return 1;
    }
    int tag = 0;
    Figures bareTrip = measure(trips, [&] { return bareRoundTrip(fd, tag = tag % 9999 + 1); });
    Figures bareIdle = measure(idles, [&] { return bareIdlePoll(fd); });
    ::close(fd);

    char error[ZENTU_TEXT_SIZE] = {};
    if (openCom(error, "BENCH1") != 0) {
        std::fprintf(stderr, "bench_zentu: openCom: %s\n", error);
        return 1;
    }
    char answer[ZENTU_TEXT_SIZE];
    Figures trip = measure(trips, [&] { return testCom(answer, "AT\r\n") == 2; });
    char event[ZENTU_EVENT_SIZE];
    Figures idle = measure(idles, [&] { return getEvent(event, 100) == 0; });
    finalize();

    std::printf("zentu-sim on %s; %d round trips, %d idle calls; medians\n",
                qPrintable(sim.ttyPath()), trips, idles);
    print("testCom(\"AT\\r\\n\") round trip", trip, bareTrip, "us", 1.0);
    print("getEvent, nothing pending", idle, bareIdle, "ns", 1000.0);
    return 0;
}
