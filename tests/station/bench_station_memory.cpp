// The window's memory as units go by: 100 units of 4,000 steps each on one
// fixture, the resident size printed as they end. Figures, not a test; flat
// when the window keeps no run's every step. Run by hand under offscreen Qt:
//
//   QT_QPA_PLATFORM=offscreen build/tests/station/bench_station_memory [UNITS]
#include "StationTesting.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Resident kilobytes, as the kernel counts them.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

class Bench : public StationBench
{
public:
    int run(int units)
    {
        if (!setUp())
            return 1;
        startSim("UNIT1");
        StationWindow *shown = open({"UNIT1"}, "getId == 001\n", 4000, true);
        if (!shown)
            return 1;
        StationWindow &window = *shown;
        FixturePanel *panel = window.panels().first();
        int done = 0;
        const auto next = [&] {
            panel->serialEdit()->setText(QStringLiteral("SN-%1").arg(done + 1, 4, 10, QChar(u'0')));
            emit panel->serialEdit()->returnPressed();
        };
        QObject::connect(panel, &FixturePanel::engineDone, &window, [&] {
            ++done;
            if (done == 1 || done % 10 == 0 || done == units)
                std::printf("after %3d units of 4000 steps: %ld kB resident\n", done, residentKb());
            std::fflush(stdout);
            if (done == units)
                QApplication::quit();
            else
                QTimer::singleShot(0, &window, next);
        });
        std::printf("before the first unit: %ld kB resident\n", residentKb());
        QTimer::singleShot(0, &window, next);
        QApplication::exec();
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    return Bench().run(argc > 1 ? std::max(1, atoi(argv[1])) : 100);
}
