// What zentu-run's results file costs, apart from any device: opening it, and
// writing a unit's run of 1 and of 2,000 steps and closing it, each the median of many runs
// into one file that grows as a station's does. Not a test: it only prints figures.
//   bench_records [RUNS]   (default 41)
//   bench_records --once STEPS   one run of STEPS steps into a new file, for
//       callgrind: the instructions a step are the slope between two sizes,
//       valgrind --tool=callgrind --toggle-collect='ResultsDatabase::write*'
//       bench_records --once 500, then --once 2500: (I2500 - I500) / 2000
#include "records/Results.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

UnitRun unitRun(int steps)
{
    UnitRun run;
    run.port = QStringLiteral("B1");
    run.label = QStringLiteral("SN-1");
    run.firmware = QStringLiteral("2.1.0");
    run.deviceId = QStringLiteral("001");
    run.startedAt = run.endedAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < steps; ++i) {
        StepRecord step;
        step.port = run.port;
        step.line = i + 2;
        step.step = QStringLiteral("getId == 001");
        step.outcome = StepOutcome::Pass;
        step.answer = QStringLiteral("001");
        step.expected = QStringLiteral("== 001");
        step.ms = 0.1;
        run.add(step, true);
    }
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.db"));
    const Station station{QStringLiteral("bench"), QStringLiteral("op"),
                          QStringLiteral("s.zs"),  QString(64, u'0'),
                          QStringLiteral("1.0.0"), QStringLiteral("1.0.0")};
    if (argc > 2 && qstrcmp(argv[1], "--once") == 0) {
        UnitRun run = unitRun(std::max(1, std::atoi(argv[2])));
        run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ResultsDatabase db;
        QString why = db.open(path);
        if (why.isEmpty())
            why = db.write(station, run);
        if (!why.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(why));
        return why.isEmpty() ? 0 : 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;

    std::printf("median of %d runs, one file for all of them\n", runs);
    for (const int steps : {1, 2000}) {
        UnitRun run = unitRun(steps);
        std::vector<double> open, write, close;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            auto db = std::make_unique<ResultsDatabase>();
            if (const QString why = db->open(path); !why.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(why));
                return 1;
            }
            open.push_back(timer.nsecsElapsed() / 1e6);
            run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            timer.restart();
            if (const QString why = db->write(station, run); !why.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(why));
                return 1;
            }
            write.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            db.reset();
            close.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("%5d steps: open %6.2f ms, write %6.2f ms, close %6.2f ms\n", steps,
                    median(open), median(write), median(close));
    }
    return 0;
}
