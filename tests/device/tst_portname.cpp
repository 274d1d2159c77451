// Port name rules and openCom's error texts, without opening anything.
#include "FileDescriptor.h"
#include "OpenError.h"
#include "PortDirectory.h"
#include "PortName.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zentu;

class PortNameTest : public QObject
{
    Q_OBJECT

private slots:
    void resolves_data();
    void resolves();
    void registration_data();
    void registration();
    void errorTextsFitTheBuffer();
};

void PortNameTest::resolves_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("registered"); // a simulator holds the name
    QTest::addColumn<QByteArray>("path"); // empty: refused

    QTest::addRow("COM1 is the first UART")
        << QByteArray("COM1") << false << QByteArray("/dev/ttyS0");
    QTest::addRow("COM12 is ttyS11") << QByteArray("COM12") << false << QByteArray("/dev/ttyS11");
    QTest::addRow("COM0 is no COM name") << QByteArray("COM0") << false << QByteArray("/dev/COM0");
    QTest::addRow("COM01 is no COM name")
        << QByteArray("COM01") << false << QByteArray("/dev/COM01");
    QTest::addRow("COM past any number is no COM name")
        << QByteArray("COM99999999999999999999") << false
        << QByteArray("/dev/COM99999999999999999999");
    QTest::addRow("bare name under /dev")
        << QByteArray("ttyUSB0") << false << QByteArray("/dev/ttyUSB0");
    QTest::addRow("registered name beats COMn")
        << QByteArray("COM6") << true << QByteArray("/reg/COM6");
    QTest::addRow("registered bare name")
        << QByteArray("bancada") << true << QByteArray("/reg/bancada");
    QTest::addRow("slash makes a path")
        << QByteArray("/dev/pts/7") << true << QByteArray("/dev/pts/7");
    QTest::addRow("relative path kept")
        << QByteArray("dev/ttyS0") << false << QByteArray("dev/ttyS0");
    QTest::addRow("empty refused") << QByteArray() << false << QByteArray();
    QTest::addRow("dot-dot in a path refused")
        << QByteArray("/dev/../tmp/x") << false << QByteArray();
    QTest::addRow("dot-dot alone refused") << QByteArray("..") << true << QByteArray();
    QTest::addRow("dot-dot inside a name refused") << QByteArray("a..b") << false << QByteArray();
    QTest::addRow("line end refused") << QByteArray("COM6\r\n") << false << QByteArray();
    QTest::addRow("DEL refused") << QByteArray("COM\x7f") << false << QByteArray();
    QTest::addRow("255 bytes taken")
        << QByteArray(255, 'a') << false << QByteArray("/dev/") + QByteArray(255, 'a');
    QTest::addRow("256 bytes refused") << QByteArray(256, 'a') << false << QByteArray();
}

void PortNameTest::resolves()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, registered);
    QFETCH(QByteArray, path);

    RegistryLookup lookup = [&](const std::string &bare) -> std::optional<std::string> {
        if (!registered)
            return std::nullopt;
        return "/reg/" + bare;
    };
    auto resolved = resolvePortName(name.toStdString(), lookup);
    if (path.isEmpty()) {
        QVERIFY(!resolved);
    } else {
        QVERIFY(resolved);
        QCOMPARE(QByteArray::fromStdString(*resolved), path);
    }
}

void PortNameTest::registration_data()
{
    QTest::addColumn<QByteArray>("setup"); // what is planted as COM7
    QTest::addColumn<QByteArray>("lock");  // its lock: held, unheld, none, elsewhere
    QTest::addColumn<bool>("dirMode0700");
    QTest::addColumn<bool>("found");

    QTest::addRow("link whose lock is held is a registration")
        << QByteArray("link /dev/null") << QByteArray("held") << true << true;
    QTest::addRow("link whose lock nobody holds is left over")
        << QByteArray("link /dev/null") << QByteArray("unheld") << true << false;
    QTest::addRow("link without a lock file is none")
        << QByteArray("link /dev/null") << QByteArray("none") << true << false;
    QTest::addRow("lock file that is a symlink is none")
        << QByteArray("link /dev/null") << QByteArray("elsewhere") << true << false;
    QTest::addRow("stale link is none")
        << QByteArray("link /nonexistent/pts/99") << QByteArray("held") << true << false;
    QTest::addRow("regular file is none")
        << QByteArray("file") << QByteArray("held") << true << false;
    QTest::addRow("directory others can enter is not used")
        << QByteArray("link /dev/null") << QByteArray("held") << false << false;
}

void PortNameTest::registration()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, lock);
    QFETCH(bool, dirMode0700);
    QFETCH(bool, found);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(chmod(dir.path().toLocal8Bit(), dirMode0700 ? 0700 : 0755) == 0);
    qputenv("ZENTU_PORT_DIR", dir.path().toLocal8Bit());
    const QByteArray entry = dir.filePath("COM7").toLocal8Bit();
    if (setup.startsWith("link "))
        QVERIFY(symlink(setup.mid(5).constData(), entry.constData()) == 0);
    else
        QVERIFY(QFile(entry).open(QIODevice::WriteOnly));

    // What a running simulator holds, on a descriptor of its own.
    const QByteArray lockPath =
        QByteArray::fromStdString(registrationLockPath(entry.toStdString()));
    QCOMPARE(lockPath, dir.filePath(".COM7.lock").toLocal8Bit());
    QTemporaryDir elsewhere;
    const QByteArray lockFile =
        lock == "elsewhere" ? elsewhere.filePath("held.lock").toLocal8Bit() : lockPath;
    zentu::FileDescriptor lockFd;
    if (lock != "none") {
        lockFd.reset(::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        QVERIFY(lockFd);
        if (lock != "unheld")
            QCOMPARE(flock(lockFd.get(), LOCK_EX | LOCK_NB), 0);
        if (lock == "elsewhere")
            QVERIFY(symlink(lockFile.constData(), lockPath.constData()) == 0);
    }

    auto path = registeredPort("COM7");
    QCOMPARE(bool(path), found);
    if (found)
        QCOMPARE(QByteArray::fromStdString(*path), entry);
    // Without a registration, COM7 falls through to the UART rule.
    auto resolved = resolvePortName("COM7", registeredPort);
    QCOMPARE(QByteArray::fromStdString(*resolved), found ? entry : QByteArray("/dev/ttyS6"));
    // The check leaves the lock as it found it.
    if (lock == "held" || lock == "unheld") {
        const zentu::FileDescriptor other(::open(lockPath.constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(other);
        QCOMPARE(flock(other.get(), LOCK_EX | LOCK_NB) == 0, lock == "unheld");
    }
    qunsetenv("ZENTU_PORT_DIR");
}

void PortNameTest::errorTextsFitTheBuffer()
{
    QCOMPARE(QByteArray(openErrorText(OpenError::None)), QByteArray());
    for (OpenError error :
         {OpenError::BadName, OpenError::Missing, OpenError::Busy, OpenError::Denied,
          OpenError::NotTty, OpenError::Config, OpenError::AlreadyOpen, OpenError::Failed}) {
        const QByteArray text(openErrorText(error));
        QVERIFY2(!text.isEmpty() && text.size() <= 9, text.constData());
    }
}

QTEST_GUILESS_MAIN(PortNameTest)
#include "tst_portname.moc"
