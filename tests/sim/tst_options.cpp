// The command line, the port names it takes and the exit code of a refusal.
#include "Options.h"

#include <QTest>

using namespace zentu::sim;

class OptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void replay();
};

// Each row gives the arguments after the program name and the exit code expected; -1 means the
// options parse, and only then are the port, firmware and demo period compared.
void OptionsTest::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode"); // -1: parsed
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("demoSeconds");

    // Accepted rows expect exit code -1; refused rows expect exit code 2 and fill the other
    // columns with blanks that parse returns before reading.
    auto ok = [](const char *name, QStringList args, QString port, QString firmware, int demo) {
        QTest::addRow("%s", name) << args << -1 << port << firmware << demo;
    };
    auto refused = [](const char *name, QStringList args) {
        QTest::addRow("%s", name) << args << 2 << QString() << QString() << 0;
    };

    // With no arguments, the port is COM6, the firmware 2.1.0 and the demo is off (0).
    ok("defaults reach the bench's preset", {}, "COM6", "2.1.0", 0);
    ok("port name", {"--port", "LAB1"}, "LAB1", "2.1.0", 0);
    ok("port name after =", {"--port=COM9"}, "COM9", "2.1.0", 0);
    // Nine characters is accepted and the ten-character row below is refused, which fixes where
    // the length limit falls.
    ok("port name of 9 characters", {"--port", "ABCDEFGHI"}, "ABCDEFGHI", "2.1.0", 0);
    ok("firmware", {"--firmware", "3.0b"}, "COM6", "3.0b", 0);
    // A bare --demo means every 5 seconds; a period must follow "=", since "--demo 5" is refused
    // further down.
    ok("demo every 5 seconds by default", {"--demo"}, "COM6", "2.1.0", 5);
    ok("demo period", {"--demo=2"}, "COM6", "2.1.0", 2);

    refused("port name of 10 characters", {"--port", "ABCDEFGHIJ"});
    refused("port name with a slash", {"--port", "a/b"});
    refused("port name with ..", {"--port", "a..b"});
    refused("port name .", {"--port", "."});
    refused("port name of another name's lock file", {"--port", ".A.lock"});
    refused("port name starting with a dot", {"--port", ".COM6"});
    refused("port name with a control byte", {"--port", "CO\tM6"});
    // The bench could neither be offered nor type back either.
    refused("port name with a blank", {"--port", "LAB 1"});
    refused("port name beyond ASCII", {"--port", "Ligação"});
    refused("empty port name", {"--port", ""});
    refused("port without a name", {"--port"});
    refused("firmware of 10 characters", {"--firmware", "1.2.3.4.56"});
    refused("empty firmware", {"--firmware", ""});
    refused("firmware with a line end", {"--firmware", "2.1\r"});
    refused("demo period 0", {"--demo=0"});
    refused("demo period not a number", {"--demo=soon"});
    refused("demo period as a separate word", {"--demo", "5"});
    refused("unknown option", {"--baud=9600"});
    refused("empty replay trace", {"--replay", ""});
    // Speeds 0 and 1001 are refused while 2.5 passes in replay(), so the accepted range lies above
    // 0 and up to about 1000.
    refused("replay speed 0", {"--replay", "t", "--speed", "0"});
    refused("replay speed past 1000", {"--replay", "t", "--speed", "1001"});
    refused("replay speed not a number", {"--replay", "t", "--speed", "fast"});
    refused("unknown divergence", {"--replay", "t", "--on-divergence", "ignore"});
    // Speed and divergence options are refused unless --replay is also given.
    refused("speed without a replay", {"--speed", "2"});
    refused("divergence without a replay", {"--on-divergence", "stop"});
    // --version yields no options to run but exits 0, so it takes the refusal path in parse with a
    // different code.
    QTest::addRow("version printed, nothing to run")
        << QStringList{"--version"} << 0 << QString() << QString() << 0;
}

void OptionsTest::parse()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);

    std::vector<std::string> words{"zentu-sim"};
    for (const QString &arg : args)
        words.push_back(arg.toStdString());
    // The words are all in place before any pointer is taken, because growing the vector
    // afterwards could move the strings and leave argv dangling.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The count covers the program name and arguments but not the trailing null pointer.
    ParsedOptions parsed = parseOptions(int(words.size()), argv.data());
    if (exitCode != -1) {
        QVERIFY(!parsed.options);
        QCOMPARE(parsed.exitCode, exitCode);
        return;
    }
    QVERIFY(parsed.options);
    QTEST(QString::fromStdString(parsed.options->port), "port");
    QTEST(QString::fromStdString(parsed.options->firmware), "firmware");
    QTEST(parsed.options->demoSeconds, "demoSeconds");
}

// Checks the replay options together: a trace path, a fractional speed and the "mute" divergence
// mode.
void OptionsTest::replay()
{
    std::string words[] = {"zentu-sim", "--replay",        "field.trace", "--speed",
                           "2.5",       "--on-divergence", "mute"};
    char *argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                    words[4].data(), words[5].data(), words[6].data(), nullptr};
    ParsedOptions parsed = parseOptions(7, argv);
    QVERIFY(parsed.options);
    QCOMPARE(parsed.options->replay, std::string("field.trace"));
    QCOMPARE(parsed.options->speed, 2.5);
    QVERIFY(parsed.options->onDivergence == OnDivergence::Mute);
}

QTEST_GUILESS_MAIN(OptionsTest)
#include "tst_options.moc"
