// What the bench costs while connected with nothing happening: the process's
// CPU use over a stretch of real polling, and the UI thread's time for one
// poll step. Not a test: it only prints figures.
//   bench_idle [seconds]   (run with QT_QPA_PLATFORM=offscreen where there is no display)
#include "SimProcess.h"
#include "Unit1.h"
#include "Unit3.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

    SimProcess sim;
    if (!sim.start(QStringLiteral("COM6"))) {
        std::fprintf(stderr, "bench_idle: the simulator did not start\n");
        return 1;
    }
    TForm1 form;
    form.findChild<QPushButton *>(QStringLiteral("Button3"))->click();
    if (!form.Conectado) {
        std::fprintf(stderr, "bench_idle: could not connect\n");
        return 1;
    }

    // The poll step's work on the UI thread, timed on its own.
    std::vector<double> steps;
    for (int i = 0; i < 1000; ++i) {
        QString text;
        const auto start = Clock::now();
        form.LocalCheckZentu(100, text);
        steps.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(steps.begin(), steps.end());

    // Then the real poller, 1000 ms period, for a while.
    const unsigned passesBefore = form.poller()->Passes();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto wallBefore = Clock::now();
    QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
    application.exec();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();

    std::printf("poll step on the UI thread (LocalCheckZentu, nothing pending): median %.1f us, "
                "p90 %.1f us over %zu\n",
                steps[steps.size() / 2], steps[steps.size() * 9 / 10], steps.size());
    std::printf("connected and idle for %.1f s: %u poller passes, process CPU %.3f s = %.3f%% of "
                "one core\n",
                wall, form.poller()->Passes() - passesBefore, cpu, 100.0 * cpu / wall);
    form.close();
    return 0;
}
