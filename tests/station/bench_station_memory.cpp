// The window's memory as units go by: 100 units of 4,000 steps each on one
// fixture, the resident size printed as they end. Figures, not a test; flat
// when the window keeps no run's every step. Run by hand under offscreen Qt:
//
//   QT_QPA_PLATFORM=offscreen build/tests/station/bench_station_memory [UNITS]
#include "RunnerTesting.h"
#include "StationWindow.h"
#include "records/Results.h"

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

class Bench : public RunnerTesting
{
public:
    int run(int units)
    {
        if (!setUpStation())
            return 1;
        qputenv("ZENTU_PORT_DIR", ports_->path().toLocal8Bit());
        startSim("UNIT1");
        QByteArray text;
        for (int i = 0; i < 4000; ++i)
            text += "getId == 001\n";
        const Script script = parseScript(text);
        ResultsDatabase db;
        const QString path = work_->filePath("records.db");
        if (const QString why = db.open(path); !why.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        StationContext c;
        c.station = {"bench", "Ana", "memory.zs", "0", ZENTU_VERSION, "bench"};
        c.fixtures = {{"UNIT1", "UNIT1"}};
        c.script = &script;
        c.scriptBytes = text;
        c.db = &db;
        c.dbPath = path;
        c.workerProgram = ZENTU_WORKER_PATH;
        struct : StationNotices
        {
            bool confirm(QWidget *, const QString &) override { return true; }
        } notices;
        StationWindow window(c, notices);
        window.show();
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
        window.stopAndClose();
        tearDownStation();
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    return Bench().run(argc > 1 ? std::max(1, atoi(argv[1])) : 100);
}
