// Port name rules and openCom's error texts, without opening anything.
#include "FileDescriptor.h"
#include "OpenError.h"
#include "PortDirectory.h"
#include "PortName.h"
#include "PortPath.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace zentu;

// Each slot with a matching _data slot runs once per row that slot adds, and QFETCH or QTEST read
// that row's columns. Tests that touch the port directory point ZENTU_PORT_DIR at a temporary one
// and unset it afterwards, so later tests see the default directory.
class PortNameTest : public QObject
{
    Q_OBJECT

private slots:
    void resolves_data();
    void resolves();
    void registrationNames_data();
    void registrationNames();
    void registration_data();
    void registration();
    void registrationSurvivesADirectorySwap();
    void unusableDirectoryFailsTheLookup_data();
    void unusableDirectoryFailsTheLookup();
    void defaultDirectoryNobodyElseCanTake_data();
    void defaultDirectoryNobodyElseCanTake();
    void fullDescriptorTableFailsTheLookup();
    void checkedBeforeOpening_data();
    void checkedBeforeOpening();
    void namesRefusedByTheirStat_data();
    void namesRefusedByTheirStat();
    void errorTextsFitTheBuffer();
};

// COMn with n from 1 maps to /dev/ttyS(n-1), so COM1 is ttyS0 and COM12 is ttyS11. COM0, a leading
// zero or a number too large to read is no COM name and goes under /dev like any bare name. An
// empty expected path means resolvePortName refuses the name, as it does for empty names, "..",
// control bytes, DEL and 256 bytes, while 255 bytes still pass.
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

    // The lookup answers every bare name with /reg/<name> when the row is registered, and with an
    // empty PortLookup otherwise, so a /reg/ result proves resolvePortName asked it before the
    // COMn rule. /dev/pts/7 comes back unchanged while registered, which shows a name with a slash
    // is taken as a path and the lookup's answer goes unused.
    RegistryLookup lookup = [&](const std::string &bare) -> PortLookup {
        if (!registered)
            return {};
        return {"/reg/" + bare};
    };
    auto resolved = resolvePortName(name.toStdString(), lookup);
    // No row fails the lookup itself: a refused name shows as an empty path with failed still
    // false, and failed is kept for lookups that could not be made, as in the directory tests
    // below.
    QVERIFY(!resolved.failed);
    if (path.isEmpty()) {
        QVERIFY(!resolved.path);
    } else {
        QVERIFY(resolved.path);
        QCOMPARE(QByteArray::fromStdString(*resolved.path), path);
    }
}

// Rows mark the limits of a registration name: up to 9 bytes, and refused when empty, "." or "..",
// containing a slash or "..", or holding a blank, a control byte, DEL or any byte from 0x80. A dot
// inside, as in lab.1, is allowed, but the lock file name .COM6.lock is not.
void PortNameTest::registrationNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("registrable");

    QTest::addRow("the bench's preset") << QByteArray("COM6") << true;
    QTest::addRow("a dot inside") << QByteArray("lab.1") << true;
    QTest::addRow("9 characters, what the caller's buffer takes back")
        << QByteArray("ABCDEFGHI") << true;
    QTest::addRow("10 characters") << QByteArray("ABCDEFGHIJ") << false;
    QTest::addRow("empty") << QByteArray() << false;
    QTest::addRow(".") << QByteArray(".") << false;
    QTest::addRow("..") << QByteArray("..") << false;
    QTest::addRow("a lock file's name") << QByteArray(".COM6.lock") << false;
    QTest::addRow("a path") << QByteArray("a/b") << false;
    QTest::addRow("dot-dot inside") << QByteArray("a..b") << false;
    QTest::addRow("a blank") << QByteArray("LAB 1") << false;
    QTest::addRow("a control byte") << QByteArray("CO\tM6") << false;
    QTest::addRow("DEL") << QByteArray("COM\x7f") << false;
    QTest::addRow("a byte from 0x80") << QByteArray("Liga\xe7\xe3o") << false;
}

void PortNameTest::registrationNames()
{
    QFETCH(QByteArray, name);
    QTEST(isRegistrationName(name.toStdString()), "registrable");
}

// Each row plants COM7 in a temporary port directory and sets up its lock file. held keeps an
// exclusive flock on it, unheld only creates it, none leaves it out, and elsewhere makes the lock
// path a symlink to a held lock in another directory. dirMode0700 false gives the directory mode
// 0755.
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
    // A link whose target does not exist is no registration even with its lock held, so a held
    // lock alone does not make one.
    QTest::addRow("stale link is none")
        << QByteArray("link /nonexistent/pts/99") << QByteArray("held") << true << false;
    QTest::addRow("regular file is none")
        << QByteArray("file") << QByteArray("held") << true << false;
    // With mode 0755, registeredPort finds nothing, and resolvePortName further down reports a
    // failure instead of falling through to /dev/ttyS6.
    QTest::addRow("directory others can enter fails the lookup")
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
    // For "link X" the entry is a symlink to X, with mid(5) skipping the five bytes of "link ".
    // Any other setup makes COM7 an empty regular file.
    if (setup.startsWith("link "))
        QVERIFY(symlink(setup.mid(5).constData(), entry.constData()) == 0);
    else
        QVERIFY(QFile(entry).open(QIODevice::WriteOnly));

    // What a running simulator holds, on a descriptor of its own.
    const QByteArray lockPath =
        QByteArray::fromStdString(registrationLockPath(entry.toStdString()));
    // The lock path sits beside the entry as a dot, the entry's name and .lock, so COM7 gets
    // .COM7.lock.
    QCOMPARE(lockPath, dir.filePath(".COM7.lock").toLocal8Bit());
    QTemporaryDir elsewhere;
    const QByteArray lockFile =
        lock == "elsewhere" ? elsewhere.filePath("held.lock").toLocal8Bit() : lockPath;
    zentu::FileDescriptor lockFd;
    if (lock != "none") {
        // O_CREAT with 0600 makes the lock file if needed. lockFd keeps the descriptor, and with
        // it any flock taken on it, open until the test returns.
        lockFd.reset(::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        QVERIFY(lockFd);
        if (lock != "unheld")
            QCOMPARE(flock(lockFd.get(), LOCK_EX | LOCK_NB), 0);
        // The link is made after the real lock is held, so .COM7.lock leads to a locked file. The
        // expected miss shows that a lock reached through a symlink does not count.
        if (lock == "elsewhere")
            QVERIFY(symlink(lockFile.constData(), lockPath.constData()) == 0);
    }

    // A registration stands for its terminal, read once through the directory.
    const QByteArray target = setup.mid(5);
    // registeredPort is asked directly. When found, its path must be the link's target text, the
    // setup minus its "link " prefix, so /dev/null comes back for COM7.
    auto path = registeredPort("COM7").path;
    QCOMPARE(bool(path), found);
    if (found)
        QCOMPARE(QByteArray::fromStdString(*path), target);
    // Without a registration, COM7 falls through to the UART rule; a
    // directory it cannot trust fails it instead.
    const PortLookup resolved = resolvePortName("COM7", registeredPort);
    QCOMPARE(resolved.failed, !dirMode0700);
    if (dirMode0700)
        QCOMPARE(QByteArray::fromStdString(resolved.path.value_or("")),
                 found ? target : QByteArray("/dev/ttyS6"));
    // The check leaves the lock as it found it.
    if (lock == "held" || lock == "unheld") {
        // A second open of the lock file is a separate open file description, so its
        // LOCK_EX|LOCK_NB succeeds only if nobody holds the lock. It must succeed for unheld,
        // showing the lookup left no lock behind, and fail for held, showing it did not release
        // the simulator's.
        const zentu::FileDescriptor other(::open(lockPath.constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(other);
        QCOMPARE(flock(other.get(), LOCK_EX | LOCK_NB) == 0, lock == "unheld");
    }
    qunsetenv("ZENTU_PORT_DIR");
}

namespace {

// A port directory with COM7 registered to target, its lock held, as a
// running simulator leaves it.
struct Registry
{
    // Each step here uses QVERIFY or QCOMPARE, which on failure return from this constructor only;
    // the failure is recorded while the calling test carries on.
    explicit Registry(const QString &dir, const QByteArray &target) : path(dir)
    {
        QVERIFY(QDir().mkpath(dir));
        // The mode is set to 0700 whatever mkpath left, since a 0755 directory would fail the
        // lookup.
        QVERIFY(chmod(QFile::encodeName(dir).constData(), 0700) == 0);
        const QByteArray entry = QFile::encodeName(dir + "/COM7");
        QVERIFY(symlink(target.constData(), entry.constData()) == 0);
        // The lock file sits at the path registrationLockPath gives for this entry, so the lookup
        // finds it held.
        lock.reset(::open(registrationLockPath(entry.toStdString()).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        QVERIFY(lock);
        QCOMPARE(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    }
    QString path;
    // Keeps the lock descriptor, and so the flock, for as long as the Registry lives.
    FileDescriptor lock;
};

} // namespace

// The path resolvePortName returns must keep leading to the terminal registered when it was
// resolved. After the directory is renamed and a new one with COM7 leading to /dev/zero takes its
// place, the earlier result must still canonicalize to /dev/null. A plain "<dir>/COM7" path would
// not, because it would now lead to /dev/zero.
void PortNameTest::registrationSurvivesADirectorySwap()
{
    QTemporaryDir base;
    const QString dir = base.filePath("ports");
    // mine stays alive after the rename, so the lock on the moved directory's lock file stays
    // held.
    Registry mine(dir, "/dev/null");
    qputenv("ZENTU_PORT_DIR", QFile::encodeName(dir));
    auto path = resolvePortName("COM7", registeredPort).path;

    // Someone who can write the parent puts a directory of their own in its
    // place, with COM7 leading elsewhere.
    QVERIFY(QDir().rename(dir, base.filePath("mine")));
    // theirs is a complete registration at the same path, held lock included, so only what was
    // fixed at resolve time can tell the two apart.
    Registry theirs(dir, "/dev/zero");
    qunsetenv("ZENTU_PORT_DIR");

    QVERIFY(path);
    QCOMPARE(QFileInfo(QString::fromStdString(*path)).canonicalFilePath(),
             QStringLiteral("/dev/null"));
}

// Each row places something at the port directory path: nothing, a 0700 directory of ours, a 0755
// one, a 0700 one owned by another uid, a symlink to a private directory, or a regular file. Every
// case but the first two must fail the lookup.
void PortNameTest::unusableDirectoryFailsTheLookup_data()
{
    QTest::addColumn<QString>("directory"); // what stands at the port directory's path
    QTest::addColumn<bool>("failed");

    QTest::addRow("none yet: COM6 is the UART") << "missing" << false;
    QTest::addRow("private and ours: COM6 is the UART") << "private" << false;
    QTest::addRow("others can enter it") << "0755" << true;
    QTest::addRow("another user's, taken first") << "theirs" << true;
    QTest::addRow("a link to a private directory") << "link" << true;
    QTest::addRow("a regular file") << "file" << true;
}

void PortNameTest::unusableDirectoryFailsTheLookup()
{
    QFETCH(QString, directory);
    QFETCH(bool, failed);
    // Handing a directory to another user with chown needs root.
    if (directory == u"theirs" && geteuid() != 0)
        QSKIP("only root can make another user's directory");

    QTemporaryDir base;
    const QByteArray path = QFile::encodeName(base.filePath("ports"));
    const QByteArray elsewhere = QFile::encodeName(base.filePath("elsewhere"));
    if (directory == u"link") {
        QCOMPARE(mkdir(elsewhere.constData(), 0700), 0);
        QCOMPARE(symlink(elsewhere.constData(), path.constData()), 0);
    } else if (directory == u"file") {
        QVERIFY(QFile(QString::fromLocal8Bit(path)).open(QIODevice::WriteOnly));
    } else if (directory != u"missing") {
        // mkdir's mode is narrowed by the umask, so chmod follows to set the exact bits.
        QCOMPARE(mkdir(path.constData(), directory == u"0755" ? 0755 : 0700), 0);
        QCOMPARE(chmod(path.constData(), directory == u"0755" ? 0755 : 0700), 0);
        if (directory == u"theirs")
            QCOMPARE(chown(path.constData(), 65534, 65534), 0);
    }
    qputenv("ZENTU_PORT_DIR", path);
    const PortLookup resolved = resolvePortName("COM6", registeredPort);
    // openPortDirectory(true) is the call that creates the directory in the default-directory
    // test. Here it sees the same path as resolvePortName, so a missing directory is made and an
    // unusable one refused.
    const bool refusedToRegister = !openPortDirectory(true);
    qunsetenv("ZENTU_PORT_DIR");

    // Never the real UART when a simulator may hold the name where we cannot look.
    QCOMPARE(resolved.failed, failed);
    // A usable or missing directory lets COM6 fall to /dev/ttyS5, while a failed lookup carries no
    // path at all.
    QCOMPARE(QByteArray::fromStdString(resolved.path.value_or("")),
             failed ? QByteArray() : QByteArray("/dev/ttyS5"));
    // A simulator refuses the same directories.
    QCOMPARE(refusedToRegister, failed);
}

// Without ZENTU_PORT_DIR the directory comes from the environment: $XDG_RUNTIME_DIR/zentu when
// that is set, otherwise $HOME/.cache/zentu-<hostname>.
void PortNameTest::defaultDirectoryNobodyElseCanTake_data()
{
    QTest::addColumn<bool>("runtime"); // XDG_RUNTIME_DIR set
    QTest::addRow("the session's runtime directory") << true;
    QTest::addRow("without one, never a name in /tmp") << false;
}

void PortNameTest::defaultDirectoryNobodyElseCanTake()
{
    QFETCH(bool, runtime);
    const QByteArray loginRuntime = "/run/user/" + QByteArray::number(getuid());
    // Without XDG_RUNTIME_DIR, the default would take /run/user/<uid> when it exists, so the home
    // fallback can only be checked on machines without it.
    if (!runtime && QFileInfo(QString::fromLatin1(loginRuntime)).isDir())
        QSKIP("this machine has a login runtime directory, which the default would use");

    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv returns empty both for an unset variable and for one set to nothing, so whether it
    // was set is recorded apart to restore it exactly.
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qunsetenv("ZENTU_PORT_DIR");
    // HOME points into a temporary directory, so the .cache fallback is created there and not in
    // the real home.
    qputenv("HOME", QFile::encodeName(home.path()));
    if (runtime)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath("runtime")));
    else
        qunsetenv("XDG_RUNTIME_DIR");
    if (runtime)
        QCOMPARE(mkdir(QFile::encodeName(home.filePath("runtime")).constData(), 0700), 0);
    // Both calls run before HOME and XDG_RUNTIME_DIR are restored, since the path depends on them.
    const std::string path = portDirectoryPath();
    const bool made = bool(openPortDirectory(true));
    qputenv("HOME", savedHome);
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    else
        qunsetenv("XDG_RUNTIME_DIR");

    char host[256] = {};
    // The zeroed buffer and a size one short of it keep a terminator even if gethostname truncates
    // the name.
    QCOMPARE(gethostname(host, sizeof host - 1), 0);
    // The library and the simulator both name it with this one function.
    QCOMPARE(QString::fromStdString(path),
             runtime ? home.filePath("runtime/zentu")
                     : home.filePath(QStringLiteral(".cache/zentu-%1").arg(host)));
    QVERIFY(made);
    struct stat st = {};
    QCOMPARE(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared, and they must be exactly 0700.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

// Running out of descriptors while reading a registration must fail the lookup rather than fall
// through to the UART.
void PortNameTest::fullDescriptorTableFailsTheLookup()
{
    QTemporaryDir base;
    Registry registry(base.filePath("ports"), "/dev/null");
    qputenv("ZENTU_PORT_DIR", QFile::encodeName(registry.path));

    // Every descriptor below the limit in use: the next open fails with EMFILE.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // F_DUPFD with a floor of 0 returns the lowest free descriptor, and a soft limit equal to it
    // leaves nothing free below. With 0 to 5 open it returns 6, the limit becomes 6, and the next
    // open fails with EMFILE.
    const int lowestFree = fcntl(0, F_DUPFD, 0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit full = saved;
    full.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &full), 0);
    const PortLookup resolved = resolvePortName("COM7", registeredPort);
    // The limit is restored before any check, since a failing check returns and would leave later
    // tests short of descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    qunsetenv("ZENTU_PORT_DIR");

    // A failure, not the UART the name would fall through to.
    QVERIFY(resolved.failed);
    QVERIFY(!resolved.path);
    // With ZENTU_PORT_DIR unset, the lookup works in the default directory, where the test expects
    // no COM7. It gives /dev/ttyS6, the answer the failure above must not turn into.
    QCOMPARE(QByteArray::fromStdString(*resolvePortName("COM7", registeredPort).path),
             QByteArray("/dev/ttyS6"));
}

// controlling makes the caller's terminal 136:3, else 0. sysfs names the subsystem link planted
// for the device: unknown plants only dev/char with no entry for it, and none leaves the directory
// empty.
void PortNameTest::checkedBeforeOpening_data()
{
    QTest::addColumn<int>("type"); // S_IFCHR, S_IFIFO, ...
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("controlling"); // the caller's controlling terminal is 136:3
    QTest::addColumn<QString>("sysfs");    // its subsystem: tty, mem, unknown, or no sysfs
    QTest::addColumn<bool>("refused");

    auto row = [](const char *name, int type, int major, int minor, bool controlling,
                  const char *sysfs, bool refused) {
        QTest::addRow("%s", name) << type << major << minor << controlling << QString(sysfs)
                                  << refused;
    };
    const int chr = S_IFCHR;
    // Accepted rows are tty-class character devices, a pseudo-terminal other than the caller's
    // own, and devices sysfs cannot place. Refused rows are mem-class devices, 5:0 to 5:2, virtual
    // consoles 4:0 to 4:63 though tty class, the caller's own terminal, and anything not a
    // character device.
    row("a UART, of the tty class", chr, 4, 64, false, "tty", false);
    row("a USB adapter, of the tty class", chr, 188, 0, false, "tty", false);
    // 136:4 passes although a controlling terminal is set, because its minor number differs from
    // 136:3.
    row("a pseudo-terminal", chr, 136, 4, true, "unknown", false);
    row("a device sysfs does not know: isatty decides", chr, 240, 1, false, "unknown", false);
    row("no sysfs to ask: isatty decides", chr, 4, 64, false, "none", false);
    row("/dev/zero, of the mem class", chr, 1, 5, false, "mem", true);
    row("/dev/null, of the mem class", chr, 1, 3, false, "mem", true);
    row("/dev/tty, the caller's own terminal by another name", chr, 5, 0, false, "tty", true);
    row("/dev/console", chr, 5, 1, false, "tty", true);
    row("/dev/ptmx, a new pseudo-terminal master", chr, 5, 2, false, "tty", true);
    row("/dev/tty0, the current virtual console", chr, 4, 0, false, "tty", true);
    row("/dev/tty12, a virtual console", chr, 4, 12, false, "tty", true);
    row("/dev/tty63, the last virtual console", chr, 4, 63, false, "tty", true);
    row("the caller's controlling terminal by its own path", chr, 136, 3, true, "unknown", true);
    row("a FIFO", S_IFIFO, 0, 0, false, "none", true);
    row("a regular file", S_IFREG, 0, 0, false, "none", true);
    row("a directory", S_IFDIR, 0, 0, false, "none", true);
}

void PortNameTest::checkedBeforeOpening()
{
    QFETCH(int, type);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, controlling);
    QFETCH(QString, sysfs);
    QFETCH(bool, refused);

    // A sysfs of the test's own, with the one device in it.
    QTemporaryDir sys;
    if (sysfs != u"none") {
        // The entry mirrors sysfs's dev/char/<major>:<minor> layout, with subsystem a relative
        // link three levels up to class/<name>.
        const QString device = sys.filePath(QStringLiteral("dev/char/%1:%2").arg(major).arg(minor));
        QVERIFY(QDir().mkpath(sysfs == u"unknown" ? sys.filePath("dev/char") : device));
        if (sysfs != u"unknown")
            QVERIFY(QFile::link("../../../class/" + sysfs, device + "/subsystem"));
    }
    struct stat st = {};
    // Only the file type, permission bits and device number are filled in; checkDevice gets
    // nothing else about the device besides the terminal and the sysfs root.
    st.st_mode = mode_t(type) | 0660;
    st.st_rdev = makedev(unsigned(major), unsigned(minor));
    const dev_t terminal = controlling ? makedev(136, 3) : 0;

    const OpenError error = checkDevice(st, terminal, sys.path().toStdString());
    QCOMPARE(error, refused ? OpenError::NotTty : OpenError::None);
}

// Each name is one of the machine's own devices that must be refused. Bare names resolve under
// /dev, and /dev/pts/ptmx, containing a slash, is kept as given.
void PortNameTest::namesRefusedByTheirStat_data()
{
    QTest::addColumn<QByteArray>("name");
    for (const char *name : {"tty", "/dev/tty", "ptmx", "/dev/ptmx", "/dev/pts/ptmx", "console",
                             "/dev/console", "tty0", "tty1", "/dev/tty1", "zero", "/dev/null"})
        QTest::addRow("%s", name) << QByteArray(name);
}

void PortNameTest::namesRefusedByTheirStat()
{
    // The machine's own devices, refused from their stat: nothing here opens them.
    QFETCH(QByteArray, name);
    const auto path = resolvePortName(name.toStdString(), {}).path;
    QVERIFY(path);
    struct stat st = {};
    if (stat(path->c_str(), &st) != 0)
        QSKIP("no such device here");
    // checkPortPath must return NotTty for each, the same error checkDevice gives for these
    // devices above.
    QCOMPARE(checkPortPath(*path), OpenError::NotTty);
}

// None has an empty text. Every other error's text must be 1 to 9 bytes, so it fits with its
// terminator in a 10-byte caller buffer, and a failing text is printed with the failure.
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
