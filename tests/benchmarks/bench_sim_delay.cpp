// Prints how zentu-sim's loop holds up under delayed answers: the latency of
// control commands while its held answers (at their cap) come due at once,
// and its memory under a host that writes requests as fast as it can.
// Not a test: it only prints figures.
#include "SimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Cap = 4096; // the simulator's bound on held answers

bool writeAll(int fd, const std::string &bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n > 0) {
            at += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
    }
    return true;
}

std::string pings(int count)
{
    std::string bytes;
    for (int tag = 1; tag <= count; ++tag)
        bytes += "@" + std::to_string(tag) + " PING\r\n";
    return bytes;
}

bool startQuiet(SimProcess &sim)
{
    sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    sim.process().setStandardErrorFile(QProcess::nullDevice());
    return sim.start(QStringLiteral("BENCH2"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::max(Cap, std::atoi(argv[1])) : 200000;

    // Control latency while the held answers come due.
    double medianMs = 0, p90Ms = 0, maxMs = 0;
    std::size_t commands = 0;
    {
        SimProcess sim;
        if (!startQuiet(sim)) {
            std::fprintf(stderr, "bench_sim_delay: zentu-sim did not start\n");
            return 1;
        }
        const int fd = sim.openRawLine();
        std::atomic<long> answers{0};
        std::atomic<bool> stop{false};
        // The host reads the answers as they come, so the output never fills.
        std::thread reader([&] {
            char bytes[65536];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::read(fd, bytes, sizeof bytes);
                for (ssize_t i = 0; i < n; ++i)
                    answers += bytes[i] == '\n';
            }
        });
        sim.command(QStringLiteral("delay 500"));
        QElapsedTimer since;
        since.start();
        writeAll(fd, pings(Cap + 100));
        std::vector<double> latencies;
        // From before the answers come due until the last of them is out.
        while (answers < Cap && since.elapsed() < 10000) {
            QElapsedTimer one;
            one.start();
            sim.command(QStringLiteral("hook on"));
            if (since.elapsed() >= 450)
                latencies.push_back(double(one.nsecsElapsed()) / 1e6);
        }
        stop = true;
        reader.join();
        ::close(fd);
        std::sort(latencies.begin(), latencies.end());
        commands = latencies.size();
        if (!latencies.empty()) {
            medianMs = latencies[latencies.size() / 2];
            p90Ms = latencies[latencies.size() * 9 / 10];
            maxMs = latencies.back();
        }
        std::printf("%ld of %d held answers out in %lld ms\n", long(answers), Cap + 100,
                    since.elapsed());
    }
    std::printf("control command while %d held answers come due: median %.2f ms, p90 %.2f ms, "
                "max %.2f ms (%zu commands)\n",
                Cap, medianMs, p90Ms, maxMs, commands);

    // Memory under requests written as fast as the line takes them.
    SimProcess sim;
    if (!startQuiet(sim))
        return 1;
    const int fd = sim.openRawLine();
    sim.command(QStringLiteral("delay 60000"));
    const long before = sim.residentKiB();
    QElapsedTimer timer;
    timer.start();
    writeAll(fd, pings(requests));
    sim.command(QStringLiteral("hook on"));
    const qint64 ms = timer.elapsed();
    std::printf("%d requests under delay 60000 in %lld ms: resident memory %ld -> %ld KiB\n",
                requests, ms, before, sim.residentKiB());
    ::close(fd);
    return 0;
}
