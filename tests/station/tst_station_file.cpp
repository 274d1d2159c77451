// The station file: each file's errors with their lines, the user's file over
// the system's, and the command line over both.
#include "Setup.h"
#include "front/StationFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class StationFileTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void readsEveryKey();
    void refusesBadFile_data();
    void refusesBadFile();
    void userFileWinsOverSystem();
    void commandLineOverridesFile_data();
    void commandLineOverridesFile();
    void serialPattern_data();
    void serialPattern();
    void programRefusesBadFileBeforeAnyWindow();

private:
    QString write(const QString &name, const QByteArray &text);

    std::unique_ptr<QTemporaryDir> dir_;
};

void StationFileTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

QString StationFileTest::write(const QString &name, const QByteArray &text)
{
    const QString path = dir_->filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void StationFileTest::readsEveryKey()
{
    const QString path = write("station.conf", "; a station of line 3\n"
                                               "[station]\n"
                                               "name = \"Linha 3, posto A\"\n"
                                               "script = final.zs ; beside this file\n"
                                               "db = records.db, postgresql://central/zentu\n"
                                               "serial_pattern = \"^SN-\\\\d{6}$\"\n"
                                               "operator_required = true\n"
                                               "on_fail = \"Separe a unidade, na caixa "
                                               "vermelha\"\n"
                                               "[fixture2]\n"
                                               "port = /dev/ttyUSB1\n"
                                               "[fixture1]\n"
                                               "port = COM6\n"
                                               "name = \"Berço 1; à esquerda\"\n");
    const StationFile f = readStationFiles({path});
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.read, QStringList{path});
    QCOMPARE(f.name, QString("Linha 3, posto A"));
    QCOMPARE(f.script, dir_->filePath("final.zs"));
    QCOMPARE(f.db, (QStringList{dir_->filePath("records.db"), "postgresql://central/zentu"}));
    QCOMPARE(f.serialPattern, QString("^SN-\\d{6}$"));
    QCOMPARE(f.operatorRequired, true);
    QCOMPARE(f.onFail, QString("Separe a unidade, na caixa vermelha"));
    QCOMPARE(f.fixtures.size(), 2);
    // In their numbers' order, not the file's.
    QCOMPARE(f.fixtures[0].port, QString("COM6"));
    QCOMPARE(f.fixtures[0].name, QString("Berço 1; à esquerda"));
    QCOMPARE(f.fixtures[1].port, QString("/dev/ttyUSB1"));
    QCOMPARE(f.fixtures[1].name, QString("/dev/ttyUSB1"));
}

void StationFileTest::refusesBadFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // after FILE:

    QTest::addRow("a line that is no key = value")
        << QByteArray("[station]\nname Linha 3\n") << "2: not KEY = VALUE";
    QTest::addRow("a key outside a section")
        << QByteArray("name = x\n") << "1: name outside a section";
    QTest::addRow("an unknown section")
        << QByteArray("[station]\n[fixture17]\nport = COM6\n")
        << "2: unknown section [fixture17]: [station] or [fixture1] to [fixture16]";
    QTest::addRow("a misspelt key")
        << QByteArray("[station]\nname = x\nscrpit = a.zs\n")
        << "3: unknown key 'scrpit' in [station]: name, script, db, serial_pattern, "
           "operator_required, requires, on_fail";
    QTest::addRow("a key given twice") << QByteArray("[station]\nname = a\n\nname = b\n")
                                       << "4: name given twice in [station] (first on line 2)";
    QTest::addRow("a section given twice") << QByteArray("[fixture1]\nport = A\n[fixture1]\n")
                                           << "3: section [fixture1] given twice (first on line 1)";
    // QSettings would read ^SN-d{6}$: another pattern, silently.
    QTest::addRow("a backslash outside quotes")
        << QByteArray("[station]\nserial_pattern = ^SN-\\d{6}$\n")
        << "2: a \\ outside double quotes is lost: write the value in double quotes with each \\ "
           "doubled, as in \"^SN-\\\\d{6}$\"";
    // QSettings would read ^SN-{6}$, and Linha 3.
    QTest::addRow("a single backslash inside quotes")
        << QByteArray("[station]\nserial_pattern = \"^SN-\\d{6}$\"\n")
        << "2: a single \\ inside double quotes is lost: write each \\ twice, as in "
           "\"^SN-\\\\d{6}$\"";
    QTest::addRow("a semicolon in an unquoted value")
        << QByteArray("[station]\nname = Linha 3; posto A\n")
        << "2: a ; outside double quotes cuts the value there: write the value in double "
           "quotes, as in \"Linha 3; posto A\"";
    QTest::addRow("a comma outside quotes in a single value")
        << QByteArray("[station]\n\nname = Linha 3, posto A\n")
        << "3: a comma outside double quotes makes a list: write the value in double quotes";
    QTest::addRow("a bad pattern") << QByteArray("[station]\nserial_pattern = \"^SN-(\"\n")
                                   << "2: bad serial pattern: missing ): ^SN-(";
    QTest::addRow("operator_required not a truth")
        << QByteArray("[station]\noperator_required = sim\n")
        << "2: operator_required is true or false, not 'sim'";
    QTest::addRow("an instruction longer than a panel shows")
        << QByteArray("[station]\non_fail = " + QByteArray(201, 'x') + "\n")
        << "2: on_fail is at most 200 characters, not 201";
    QTest::addRow("an instruction with a comma outside quotes")
        << QByteArray("[station]\non_fail = Separe a unidade, na caixa vermelha\n")
        << "2: a comma outside double quotes makes a list: write the value in double quotes";
    QTest::addRow("two files in db") << QByteArray("[station]\ndb = a.db, b.db\n")
                                     << "2: db is a file, a postgresql:// server, or one of each";
    QTest::addRow("a fixture without its port")
        << QByteArray("[station]\nname = x\n[fixture1]\nname = Berço 1\n")
        << "3: [fixture1] has no port";
    QTest::addRow("one port for two fixtures")
        << QByteArray("[fixture1]\nport = COM6\n[fixture2]\nport = COM6\n")
        << "4: port COM6 is already a fixture's";
    QTest::addRow("an empty value") << QByteArray("[station]\nscript =\n") << "2: script is empty";
    QTest::addRow("not UTF-8") << QByteArray("[station]\nname = Ber\xe7o\n") << "2: not UTF-8";
    QTest::addRow("a section unclosed") << QByteArray("[station\n") << "1: a section is [NAME]";
}

void StationFileTest::refusesBadFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const QString path = write("station.conf", text);
    const StationFile f = readStationFiles({path});
    QCOMPARE(f.errors.value(0), path + ':' + error);
    // Nothing of a bad file is taken.
    QCOMPARE(f.read, QStringList());
    QVERIFY(!f.name && !f.script && f.fixtures.isEmpty());
}

void StationFileTest::userFileWinsOverSystem()
{
    const QString system = write("system.conf", "[station]\n"
                                                "name = do sistema\n"
                                                "script = /srv/zentu/final.zs\n"
                                                "operator_required = true\n"
                                                "[fixture1]\nport = COM1\n"
                                                "[fixture2]\nport = COM2\n");
    const QString user = write("user.conf", "[station]\n"
                                            "name = do usuário\n"
                                            "[fixture1]\nport = COM9\nname = Meu berço\n");
    const StationFile f = readStationFiles({system, dir_->filePath("missing.conf"), user});
    QCOMPARE(f.errors, QStringList());
    QCOMPARE(f.read, (QStringList{system, user}));
    QCOMPARE(f.name, QString("do usuário"));
    // Key by key: what the user's file leaves out comes from the system's.
    QCOMPARE(f.script, QString("/srv/zentu/final.zs"));
    QCOMPARE(f.operatorRequired, true);
    // The user's fixtures are the station's set, not added to the system's.
    QCOMPARE(f.fixtures.size(), 1);
    QCOMPARE(f.fixtures[0].port, QString("COM9"));

    // A bad user's file is refused whole, not half taken.
    const QString bad = write("bad.conf", "[station]\nname = x\nbogus = 1\n");
    const StationFile g = readStationFiles({system, bad});
    QCOMPARE(g.errors, QStringList{bad + ":3: unknown key 'bogus' in [station]: name, script, db, "
                                         "serial_pattern, operator_required, requires, on_fail"});
}

void StationFileTest::commandLineOverridesFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("ports"); // port=name, ...
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("error");

    QTest::addRow("nothing given: the file's") << QStringList{} << "Linha 3"
                                               << "COM6=Berço 1,COM7=COM7"
                                               << "/srv/final.zs"
                                               << "/var/records.db"
                                               << "";
    QTest::addRow("every option over the file")
        << QStringList{"--station", "S2", "--port", "COM9", "--db", "/tmp/x.db", "other.zs"} << "S2"
        << "COM9=COM9"
        << "other.zs"
        << "/tmp/x.db"
        << "";
    QTest::addRow("a port the file names keeps its fixture's name")
        << QStringList{"--port", "COM7", "--port", "COM6"} << "Linha 3"
        << "COM7=COM7,COM6=Berço 1"
        << "/srv/final.zs"
        << "/var/records.db"
        << "";
    QTest::addRow("a port given twice")
        << QStringList{"--port", "COM7", "--port", "COM7"} << "Linha 3"
        << "COM7=COM7,COM7=COM7"
        << "/srv/final.zs"
        << "/var/records.db"
        << "port COM7 given twice";
    QTest::addRow("seventeen fixtures")
        << QStringList{"--port", "1",      "--port", "2",      "--port", "3",      "--port",
                       "4",      "--port", "5",      "--port", "6",      "--port", "7",
                       "--port", "8",      "--port", "9",      "--port", "10",     "--port",
                       "11",     "--port", "12",     "--port", "13",     "--port", "14",
                       "--port", "15",     "--port", "16",     "--port", "17"}
        << "Linha 3"
        << ""
        << "/srv/final.zs"
        << "/var/records.db"
        << "at most 16 fixtures, not 17";
    QTest::addRow("a server with its password")
        << QStringList{"--db", "postgresql://u:secret@central/zentu"} << "Linha 3"
        << "COM6=Berço 1,COM7=COM7"
        << "/srv/final.zs"
        << ""
        << "--db: ";
}

void StationFileTest::commandLineOverridesFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, station);
    QFETCH(QString, ports);
    QFETCH(QString, script);
    QFETCH(QString, db);
    QFETCH(QString, error);

    StationFile file;
    file.name = "Linha 3";
    file.script = "/srv/final.zs";
    file.db = QStringList{"/var/records.db"};
    file.fixtures = {{"COM6", "Berço 1"}, {"COM7", "COM7"}};
    const StationOptions options = parseStationOptions(QStringList{"zentu-station"} + arguments);
    QCOMPARE(options.error, QString());
    StartRefusal refusal;
    const MergedSetup setup = mergeStationFile(options.front, file, refusal);
    const QString why = refusal.refused() ? refusal.error : stationRefusal(setup);
    if (!error.isEmpty()) {
        QVERIFY2(why.startsWith(error), qPrintable(why));
        return;
    }
    QCOMPARE(why, QString());
    QCOMPARE(setup.station, station);
    QStringList shown;
    for (const Fixture &f : setup.fixtures)
        shown.append(f.port + '=' + f.name);
    QCOMPARE(shown.join(','), ports);
    QCOMPARE(setup.script, script);
    QCOMPARE(setup.db, db);
}

void StationFileTest::serialPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("matches");

    QTest::addRow("anchored, fits") << "^SN-\\d{6}$"
                                    << "SN-004211" << true;
    QTest::addRow("anchored, a digit short") << "^SN-\\d{6}$"
                                             << "SN-00421" << false;
    QTest::addRow("unanchored finds it inside") << "\\d{4}"
                                                << "lote 2026-A" << true;
    QTest::addRow("a letter the pattern counts as one") << "^Ç\\d$"
                                                        << "Ç1" << true;
    QTest::addRow("no pattern takes any serial") << ""
                                                 << "anything" << true;
}

void StationFileTest::serialPattern()
{
    QFETCH(QString, pattern);
    QFETCH(QString, serial);
    QFETCH(bool, matches);
    const SerialPattern p(pattern);
    QCOMPARE(p.error(), QString());
    QCOMPARE(p.matches(serial), matches);
}

void StationFileTest::programRefusesBadFileBeforeAnyWindow()
{
    const QString path =
        write("zentu-station/station.conf", "[station]\nname = S1\n[fixture1]\nprot = COM6\n");
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir_->path());
    // No display: the file is refused before one is needed.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    station.setProcessEnvironment(env);
    station.start(ZENTU_STATION_PATH, {});
    QVERIFY(station.waitForFinished(10000));
    QCOMPARE(station.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(station.readAllStandardError()),
             path + ":4: unknown key 'prot' in [fixture1]: port, name\n");
}

QTEST_GUILESS_MAIN(StationFileTest)
#include "tst_station_file.moc"
