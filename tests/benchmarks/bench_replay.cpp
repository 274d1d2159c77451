// Prints how faithfully zentu-sim --replay keeps a trace's time, and what a
// trace of the library's 16 MiB limit costs it to start and to hold, beside
// the simulator on its own. Not a test: it only prints figures.
#include "SimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The trace's request time; each recorded offset is measured from it, just as each replayed
// arrival is measured from the host's own write.
constexpr long long RequestMicros = 100;

// Returns the first number after a /proc/<pid>/status field such as "VmRSS:", which that file
// gives in kB. Returns -1 if the file cannot be opened or the field is absent.
long statusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // readLine gives an empty array only at end of file, because every line read keeps its
    // newline.
    for (QByteArray line; !(line = status.readLine()).isEmpty();) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// True only when every byte was written; a short write counts as failure.
bool writeFile(const QString &path, const std::string &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// A request at 100 us, then events at uneven offsets over about three seconds.
std::string eventTrace(int events, std::vector<long long> &offsets)
{
    std::string trace = "0 # open /dev/pts/0\n" + std::to_string(RequestMicros) +
                        " > \\r\\n@1 VER\\r\\n\n" + "300 < @1 OK 2.1.0\n";
    long long at = 1000;
    for (int i = 0; i < events; ++i) {
        // (i * 7919) % 17000 lies in 0..16999, so each gap is 2000 to 18999 us. For example, i = 1
        // lands 9919 us after the previous event.
        at += 2000 + (i * 7919) % 17000; // 2 to 19 ms apart, bursts and gaps
        // For example, the first event at 3000 us is recorded as 2900 us after the request at 100.
        offsets.push_back(at - RequestMicros);
        trace += std::to_string(at) + " ! !event " + std::to_string(i) + "\n";
    }
    trace += std::to_string(at + 1000) + " # close\n";
    return trace;
}

std::string bigTrace(std::size_t size)
{
    std::string trace = "0 # open /dev/pts/0\n";
    long long at = 0;
    // Pairs are added until the trace reaches size - 200 bytes, so the last pair and the close
    // line leave it just around size.
    for (int tag = 1; trace.size() < size - 200; ++tag) {
        const std::string t = std::to_string(tag);
        trace += std::to_string(at += 150) + " > \\r\\n@" + t + " PING\\r\\n\n";
        trace += std::to_string(at += 200) + " < @" + t + " OK\n";
    }
    return trace + std::to_string(at + 100) + " # close\n";
}

// The simulator's standard error is discarded. The start is timed, and *tookMs is set even when
// the start fails.
bool startQuiet(SimProcess &sim, const QStringList &args, qint64 *tookMs)
{
    sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    sim.process().setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    const bool started = sim.start(QStringLiteral("BENCHR"), args);
    *tookMs = timer.elapsed();
    return started;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least 10 events; 300 when no count is given.
    const int events = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    QTemporaryDir dir;

    // Event timing at --speed 1: the host sends the request and notes when
    // each event arrives, against the trace's offset from that request.
    {
        std::vector<long long> recorded;
        const QString path = dir.filePath("events.trace");
        if (!writeFile(path, eventTrace(events, recorded)))
            return 1;
        SimProcess sim;
        qint64 ms = 0;
        if (!startQuiet(sim, {"--replay", path}, &ms)) {
            std::fprintf(stderr, "bench_replay: zentu-sim did not start\n");
            return 1;
        }
        const int fd = sim.openRawLine();
        QElapsedTimer since;
        const std::string request = "\r\n@77 VER\r\n";
        // The clock starts just before the request is written, matching how offsets count from the
        // trace's request.
        since.start();
        if (::write(fd, request.data(), request.size()) != ssize_t(request.size()))
            return 1;
        std::vector<long long> replayed;
        std::string line;
        // Stops once as many events have arrived as were recorded, or after 60 s. The 100 ms poll
        // timeout lets that limit be checked while the line is quiet.
        while (replayed.size() < recorded.size() && since.elapsed() < 60000) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char bytes[4096];
            const ssize_t n = ::read(fd, bytes, sizeof bytes);
            // Every line completed by one read gets that read's time.
            const long long now = since.nsecsElapsed() / 1000;
            // A line split across reads stays in `line` until its newline arrives.
            for (ssize_t i = 0; i < n; ++i) {
                if (bytes[i] != '\n') {
                    line += bytes[i];
                    continue;
                }
                // Only event lines count; the answer to the request and any other output are
                // dropped.
                if (line.rfind("!event", 0) == 0)
                    replayed.push_back(now);
                line.clear();
            }
        }
        ::close(fd);
        std::vector<double> differences;
        for (std::size_t i = 0; i < replayed.size(); ++i)
            differences.push_back(double(std::llabs(replayed[i] - recorded[i])) / 1000);
        std::sort(differences.begin(), differences.end());
        // No event arrived, so there is nothing to report and the program fails.
        if (differences.empty())
            return 1;
        // For an even count, the median taken is the upper of the two middle values.
        std::printf("event timing at --speed 1, %zu of %d events over %.1f s: replayed offset "
                    "against recorded, median %.3f ms, largest %.3f ms\n",
                    replayed.size(), events, double(recorded.back()) / 1e6,
                    differences[differences.size() / 2], differences.back());
    }

    // Start and memory: a trace of 16 MiB against the simulator on its own.
    {
        const QString path = dir.filePath("big.trace");
        const std::string trace = bigTrace(16 * 1024 * 1024);
        if (!writeFile(path, trace))
            return 1;
        struct Run
        {
            const char *what;
            QStringList args;
        };
        // The simulator runs alone first, so the replay's extra start time and memory show against
        // it.
        for (const Run &run :
             {Run{"zentu-sim", {}}, Run{"zentu-sim --replay (16 MiB)", {"--replay", path}}}) {
            SimProcess sim;
            qint64 ms = 0;
            if (!startQuiet(sim, run.args, &ms))
                return 1;
            // Memory is read while the process runs; VmHWM is its peak resident set, VmRSS its
            // current one.
            const qint64 pid = sim.process().processId();
            std::printf("%-28s start to ready %4lld ms, resident %ld KiB, peak %ld KiB\n", run.what,
                        ms, statusKiB(pid, "VmRSS:"), statusKiB(pid, "VmHWM:"));
        }
        std::printf("(the trace: %zu bytes)\n", trace.size());
    }
    return 0;
}
