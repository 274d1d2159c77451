// zentu-run and zentu-station given the same station file and options: each
// refuses the same things, in the same words, before a port is opened or a
// window shown.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class FrontEndsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void bothRefuseAlike_data();
    void bothRefuseAlike();
    void closedStandardDescriptorsTakeNothing();

private:
    QString write(const QString &name, const QByteArray &text);
    // The program's exit status and standard error, its own name put as PROGRAM.
    std::pair<int, QString> refusal(const QString &program, const QString &name,
                                    const QStringList &arguments);

    std::unique_ptr<QTemporaryDir> dir_;
};

void FrontEndsTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    write("check.zs", "isConnected\n");
    write("broken.zs", "isConnected\nnoSuchOperation\n");
    write("afile", "");
}

QString FrontEndsTest::write(const QString &name, const QByteArray &text)
{
    const QString path = dir_->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

std::pair<int, QString> FrontEndsTest::refusal(const QString &program, const QString &name,
                                               const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing of the machine's own: no station file, no display, no records.
    env.insert("XDG_CONFIG_HOME", dir_->filePath("config"));
    env.insert("XDG_DATA_HOME", dir_->filePath("data"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    p.start(program, arguments);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("did not end")};
    }
    QString text = QString::fromUtf8(p.readAllStandardError());
    text.replace(name, QStringLiteral("PROGRAM"));
    text.replace(dir_->path(), QStringLiteral("DIR"));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, text};
}

void FrontEndsTest::bothRefuseAlike_data()
{
    QTest::addColumn<QByteArray>("stationFile");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");

    const QByteArray fixture = "[fixture1]\nport = COM6\n";
    const QByteArray script = "[station]\nscript = check.zs\n";
    QTest::addRow("a station name too long for the records")
        << script + "name = " + QByteArray(216, 'S') + "\ndb = records.db\n" + fixture
        << QStringList{} << "PROGRAM: station is longer than the 200 characters a record holds\n";
    QTest::addRow("an operator's name too long for the records")
        << script + "db = records.db\n" + fixture << QStringList{"--operator", QString(201, u'o')}
        << "PROGRAM: the operator is longer than the 200 characters a record holds\n";
    QTest::addRow("a port not named in Windows-1252")
        << script + "[fixture1]\nport = COM✓\n"
        << QStringList{} << "PROGRAM: port COM✓ cannot be named in Windows-1252\n";
    QTest::addRow("a port given twice")
        << script << QStringList{"--port", "COM6", "--port", "COM6"}
        << "PROGRAM: port COM6 given twice\nTry 'PROGRAM --help'.\n";
    QTest::addRow("no script") << fixture << QStringList{}
                               << "PROGRAM: no script given, here or in the station file\n"
                                  "Try 'PROGRAM --help'.\n";
    QTest::addRow("no port") << script << QStringList{}
                             << "PROGRAM: no --port given, here or in the station file\n"
                                "Try 'PROGRAM --help'.\n";
    QTest::addRow("an interlock without records")
        << script + "requires = burn-in.zs\n" + fixture << QStringList{}
        << "PROGRAM: --requires reads the records: --db FILE or URI, here or in the station "
           "file\nTry 'PROGRAM --help'.\n";
    QTest::addRow("a bad requirement in the file")
        << script + "requires = burn-in.zs@\n" + fixture << QStringList{}
        << "DIR/station.conf:3: --requires takes SCRIPT or SCRIPT@STATION, not 'burn-in.zs@'\n";
    QTest::addRow("a script with an error")
        << "[station]\nscript = broken.zs\n" + fixture << QStringList{}
        << "DIR/broken.zs:2: unknown operation 'noSuchOperation'\n";
    QTest::addRow("a script not there")
        << "[station]\nscript = gone.zs\n" + fixture << QStringList{}
        << "PROGRAM: DIR/gone.zs: No such file or directory\n";
    // A launcher's unset variable, which taken as no option would run and keep nothing.
    for (const char *option : {"--db", "--trace", "--station-file"})
        QTest::addRow("an empty %s", option)
            << script + fixture << QStringList{option, ""}
            << QStringLiteral("PROGRAM: %1 needs a value\nTry 'PROGRAM --help'.\n").arg(option);
    QTest::addRow("a server's password")
        << script + fixture << QStringList{"--db", "postgresql://u:secret@central/zentu"} << "";
    QTest::addRow("a trace directory under a file")
        << script + fixture << QStringList{"--trace", "afile/traces"}
        << "PROGRAM: cannot make the trace directory afile/traces\n";
    QTest::addRow("the records in a directory not there")
        << script + "db = missing/records.db\n" + fixture << QStringList{} << "";
}

void FrontEndsTest::bothRefuseAlike()
{
    QFETCH(QByteArray, stationFile);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const QString file = write("station.conf", stationFile);
    const QStringList given = QStringList{"--station-file", file} + arguments;
    const auto [runExit, runSaid] = refusal(ZENTU_RUN_PATH, "zentu-run", given);
    const auto [stationExit, stationSaid] = refusal(ZENTU_STATION_PATH, "zentu-station", given);
    QCOMPARE(runExit, 2);
    QCOMPARE(stationExit, 2);
    QCOMPARE(stationSaid, runSaid);
    // Rows with no words given check only that the two agree.
    if (!said.isEmpty())
        QCOMPARE(runSaid, said);
    else
        QVERIFY(!runSaid.isEmpty());
}

// Started by a launcher that closed its standard descriptors, the window
// stays open: before, the stop signals' pipe took two of them, and Qt's first
// warning, written to standard error, was read as a stop.
void FrontEndsTest::closedStandardDescriptorsTakeNothing()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir_->filePath("config"));
    env.insert("XDG_DATA_HOME", dir_->filePath("data"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    p.start("/bin/sh", {"-c", R"(exec 0<&- 1>&- 2>&- "$0" "$@")", ZENTU_STATION_PATH, "--port",
                        "NOPORT", "check.zs"});
    QVERIFY(p.waitForStarted());
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(p.processId());
    const auto all = [&] {
        for (const char *fd : {"0", "1", "2"}) {
            if (QFile::symLinkTarget(fds + fd) != u"/dev/null")
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(all(), 10000);
    // Still open once it has shown its window and warned.
    QVERIFY(!p.waitForFinished(2000));
    QVERIFY(all());
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(FrontEndsTest)
#include "tst_front_ends.moc"
