// The poller end to end: an event typed into zentu-sim reaches the window as
// a notice, through our library over a real pseudo-terminal.
#include "SimProcess.h"
#include "Unit3.h"
#include "WindowTesting.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>

class PollerEndToEndTest : public QObject
{
    Q_OBJECT

    SimProcess sim_;

private slots:
    void initTestCase()
    {
        setUpTestApplication();
        QVERIFY(sim_.start(QStringLiteral("COM6")));
    }

    void aSimulatorEventBecomesANotice()
    {
        Bench bench(std::chrono::milliseconds(50));
        bench.connect();

        QVERIFY(sim_.command(QStringLiteral("event Chamada recebida 5551234")));
        QTRY_COMPARE(bench.recorder.shown, QStringList{"notice: Chamada recebida 5551234"});
        click(bench.form(), "Button3");
        QVERIFY(!bench.form().Conectado);
    }

    // The real box: the poller's notice is a modal box that holds the next
    // poll until it is dismissed.
    void anEventInARealBox()
    {
        TForm1 form(nullptr, std::chrono::milliseconds(50));
        click(form, "Button3");
        QVERIFY(form.Conectado);
        QVERIFY(sim_.command(QStringLiteral("event Linha ocupada")));
        QVERIFY(sim_.command(QStringLiteral("event Ring")));

        QStringList seen;
        QTimer dismisser;
        connect(&dismisser, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        dismisser.start(20);
        QTRY_COMPARE(seen, QStringList({"Aplicação Teste ZENTU: Linha ocupada",
                                        "Aplicação Teste ZENTU: Ring"}));
        dismisser.stop();
        click(form, "Button3");
    }
};

QTEST_MAIN(PollerEndToEndTest)
#include "tst_e2e.moc"
