// zentu-bench's own options, answered without a display before Qt starts, and
// the style a user chooses the Qt way.
#include <QProcess>
#include <QTest>

// Starts the bench's executable as a separate process for each row, so its options and style are
// seen exactly as a user running it would see them.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the command line and the first line the bench must print on standard output.
    void answeredWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstLine");

        const QString usage =
            QStringLiteral("Usage: zentu-bench [--help] [--version] [QT-OPTION...]");
        // The version string is pasted in by the build through the ZENTU_VERSION macro, so the
        // expected line follows whatever version is built.
        const QString version = QStringLiteral("zentu-bench " ZENTU_VERSION);
        QTest::addRow("--help") << QStringList{"--help"} << usage;
        QTest::addRow("--version") << QStringList{"--version"} << version;
        // A Qt option ahead of the bench's own is skipped over: --version is still answered, and
        // still before Qt starts.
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
        // With no display variable, the xcb platform has nothing to connect to, so a run that
        // reached Qt's start-up would abort; a normal exit with code 0 and nothing on standard
        // error shows the answer came first.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        bench.setProcessEnvironment(environment);
        bench.start(QStringLiteral(ZENTU_BENCH_PATH), arguments);
        // Ten seconds at most; a bench hung waiting for a display fails here.
        QVERIFY(bench.waitForFinished(10000));

        QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bench.exitCode(), 0);
        const QString out = QString::fromUtf8(bench.readAllStandardOutput());
        // Only the first line is compared, so the rest of the help text can change without
        // touching this test.
        QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), firstLine);
        // Standard error must be empty: no platform warning either.
        QCOMPARE(bench.readAllStandardError(), QByteArray());
    }

    // The bench's start-up, as far as its window, under the offscreen platform.
    void usersStyleWins_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("style");

        // With no choice made, the window is drawn in the windows style.
        QTest::addRow("no choice: the designed look") << QStringList{} << ""
                                                      << "windows";
        QTest::addRow("-style NAME") << QStringList{"-style", "fusion"} << ""
                                     << "fusion";
        // The name is given with a capital, yet the probe reports it in lower case.
        QTest::addRow("-style=NAME") << QStringList{"-style=Fusion"} << ""
                                     << "fusion";
        QTest::addRow("QT_STYLE_OVERRIDE") << QStringList{} << "fusion"
                                           << "fusion";
        // Both are set: the command line's choice wins over the environment's.
        QTest::addRow("the command line over QT_STYLE_OVERRIDE")
            << QStringList{"-style", "windows"} << "fusion"
            << "windows";
        // Qt's warning goes to standard error, which this test does not read; only the printed
        // style is compared.
        QTest::addRow("an unknown name: Qt warns, the designed look stays")
            << QStringList{"-style", "nosuchstyle"} << ""
            << "windows";
    }
    void usersStyleWins()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, override);
        QFETCH(QString, style);

        QProcess bench;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the probe build its window without any display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The caller's own override is removed first, so only the row's value, if any, is in
        // effect.
        environment.remove(QStringLiteral("QT_STYLE_OVERRIDE"));
        if (!override.isEmpty())
            environment.insert(QStringLiteral("QT_STYLE_OVERRIDE"), override);
        bench.setProcessEnvironment(environment);
        bench.start(QStringLiteral(ZENTU_STYLE_PROBE_PATH), arguments);
        QVERIFY(bench.waitForFinished(10000));

        QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bench.exitCode(), 0);
        // The probe prints the style's name and a newline; trimming drops the newline.
        QCOMPARE(QString::fromUtf8(bench.readAllStandardOutput()).trimmed(), style);
    }
};

// This test only starts other processes, so it needs no GUI application of its own; each child
// starts Qt itself.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
