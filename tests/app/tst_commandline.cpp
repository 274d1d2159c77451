// zentu-bench's own options: answered without a display, before Qt starts.
#include <QProcess>
#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answeredWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstLine");

        const QString usage =
            QStringLiteral("Usage: zentu-bench [--help] [--version] [QT-OPTION...]");
        const QString version = QStringLiteral("zentu-bench " ZENTU_VERSION);
        QTest::addRow("--help") << QStringList{"--help"} << usage;
        QTest::addRow("--version") << QStringList{"--version"} << version;
        QTest::addRow("after a Qt option")
            << QStringList{"-style", "fusion", "--version"} << version;
    }
    void answeredWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, firstLine);

        QProcess bench;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A platform that cannot start here: reaching Qt's start-up would abort.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        bench.setProcessEnvironment(environment);
        bench.start(QStringLiteral(ZENTU_BENCH_PATH), arguments);
        QVERIFY(bench.waitForFinished(10000));

        QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bench.exitCode(), 0);
        const QString out = QString::fromUtf8(bench.readAllStandardOutput());
        QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), firstLine);
        QCOMPARE(bench.readAllStandardError(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
