// How soon the station's window takes a key while one fixture is muted and
// another floods it with steps and its device with events: figures, not a
// test. Run by hand under offscreen Qt:
//
//   QT_QPA_PLATFORM=offscreen build/tests/station/bench_station_keys
#include "StationTesting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

class Bench : public StationBench
{
public:
    int run()
    {
        if (!setUp())
            return 1;
        SimProcess &muted = startSim("MUTED");
        SimProcess &flooding = startSim("FLOOD");
        startSim("FREE");
        muted.command("mute on");
        // Every step a message to the window; the device's events on top.
        StationWindow *shown = open({"MUTED", "FLOOD", "FREE"}, "getId\n", 100000, false);
        if (!shown)
            return 1;
        StationWindow &window = *shown;
        const auto panels = window.panels();
        for (int i = 0; i < 2; ++i) {
            panels[i]->serialEdit()->setText(QStringLiteral("SN-%1").arg(i));
            emit panels[i]->serialEdit()->returnPressed();
        }
        flooding.command("flood 100000");

        QLineEdit *edit = panels[2]->serialEdit();
        edit->setFocus();
        QList<double> waits;
        QElapsedTimer sent;
        QObject::connect(edit, &QLineEdit::textChanged, edit, [&](const QString &now) {
            if (now.isEmpty()) // a clear below, no key
                return;
            waits.append(sent.nsecsElapsed() / 1e6);
            if (waits.size() % 64 == 0)
                edit->clear();
        });
        const auto floodStep = [&] {
            return panels[1]->findChild<QWidget *>("progressBar")->property("value").toInt();
        };
        int firstStep = -1, lastStep = -1;
        QTimer keys;
        keys.setInterval(5);
        QObject::connect(&keys, &QTimer::timeout, edit, [&] {
            if (firstStep < 0)
                firstStep = floodStep();
            if (waits.size() >= 500) {
                lastStep = floodStep();
                keys.stop();
                QApplication::quit();
                return;
            }
            sent.start();
            QCoreApplication::postEvent(
                edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
        });
        keys.start();
        QApplication::exec();

        std::sort(waits.begin(), waits.end());
        const auto at = [&](double q) { return waits[qsizetype(q * (waits.size() - 1))]; };
        std::printf("key to field with one fixture muted and one flooding, %lld keys: "
                    "median %.2f ms, 99th %.2f ms, max %.2f ms; the flooding fixture's steps "
                    "%d to %d meanwhile\n",
                    static_cast<long long>(waits.size()), at(0.5), at(0.99), waits.last(),
                    firstStep, lastStep);
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    return Bench().run();
}
