// The library's port set-up dialog, driven under the offscreen platform.
#include "FileDescriptor.h"
#include "PortDirectory.h"
#include "PortListing.h"
#include "PseudoTerminal.h"
#include "SetupDialog.h"
#include "SimProcess.h"
#include "Zentu.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <functional>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs act on the library's dialog once it is up and modal.
void whenDialogShows(std::function<void(QDialog *)> act)
{
    // openSetupDialog blocks inside the dialog's own event loop, so this timer, polling every 10
    // ms, is what runs act from inside that loop. It has no parent so it outlives this function.
    // It stops before act runs so act runs once, and it deletes itself through the event loop.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // Yields null while no modal widget is up, or while the modal widget is not a QDialog, so
        // polling simply goes on until the library's dialog appears.
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start();
}

// Holds the lock a running simulator holds for name, until closed.
zentu::FileDescriptor holdRegistrationLock(const QString &dir, const QString &name)
{
    // The lock file's path is derived by the library from the registration's link path dir/name;
    // the test creates the file if needed.
    const std::string lock =
        zentu::registrationLockPath(QFile::encodeName(dir + u'/' + name).toStdString());
    zentu::FileDescriptor fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // A non-blocking exclusive flock fails at once if another process already holds the lock; the
    // descriptor is then emptied, and callers check for that with QVERIFY.
    if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        fd.reset();
    return fd;
}

// Wraps the library's own listing, the one the dialog shows, as a QStringList so the tests can use
// contains().
QStringList availablePortNames()
{
    QStringList names;
    for (const std::string &name : zentu::availablePortNames())
        names << QString::fromStdString(name);
    return names;
}

// Finds the entry with exactly this text in the list widget named "ports". It returns null when
// the dialog has no such list, as with no ports, or when the name is not listed.
QListWidgetItem *itemNamed(QDialog *dialog, const QString &name)
{
    auto *ports = dialog->findChild<QListWidget *>(QStringLiteral("ports"));
    if (!ports)
        return nullptr;
    auto found = ports->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

class SetupDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cancelReturnsZeroAndWritesNothing();
    void okWritesChosenPortAndBaudIsUsed();
    void listsLiveRegistrationsThatFit();
    void killedSimulatorIsNoLongerListed();
    void saysSoWithoutPorts();
    void speaksInItsWindowsFont_data();
    void speaksInItsWindowsFont();
    void hostWithoutWidgetsGetsNoDialog();

private:
    std::unique_ptr<SimProcess> sim_;
};

// Every test starts with a fresh simulator registered as COM6, so COM6 can be listed, chosen and
// opened.
void SetupDialogTest::init()
{
    sim_ = std::make_unique<SimProcess>();
    QVERIFY(sim_->start(QStringLiteral("COM6")));
}

// closeCom runs before the simulator is destroyed, so a line a test opened is closed while its far
// end still exists.
void SetupDialogTest::cleanup()
{
    closeCom();
    sim_.reset();
}

// The dialog is also checked to list COM6 before Cancel is clicked. A zero return with the buffer
// still holding "untouched" shows that Cancel writes nothing.
void SetupDialogTest::cancelReturnsZeroAndWritesNothing()
{
    bool listed = false;
    whenDialogShows([&](QDialog *dialog) {
        listed = itemNamed(dialog, QStringLiteral("COM6")) != nullptr;
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    });
    char port[ZENTU_TEXT_SIZE] = "untouched";
    QCOMPARE(openSetupDialog(port), 0);
    QCOMPARE(QByteArray(port), QByteArray("untouched"));
    QVERIFY(listed);
}

// The return of 4 is the length of "COM6" as written into port. The dialog offers 115200 by
// default; 9600 is chosen so the rate can then be checked on the real terminal.
void SetupDialogTest::okWritesChosenPortAndBaudIsUsed()
{
    whenDialogShows([](QDialog *dialog) {
        auto *ports = dialog->findChild<QListWidget *>(QStringLiteral("ports"));
        ports->setCurrentItem(itemNamed(dialog, QStringLiteral("COM6")));
        auto *baud = dialog->findChild<QComboBox *>(QStringLiteral("baud"));
        QCOMPARE(baud->currentText(), QStringLiteral("115200"));
        baud->setCurrentText(QStringLiteral("9600"));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    char port[ZENTU_TEXT_SIZE] = {};
    QCOMPARE(openSetupDialog(port), 4);
    QCOMPARE(QByteArray(port), QByteArray("COM6"));

    char error[ZENTU_TEXT_SIZE] = {};
    QCOMPARE(openCom(error, port), 0);
    // Read beside the open line: closing it puts back the settings it found.
    zentu::FileDescriptor fd(
        ::open(sim_->ttyPath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    // O_NOCTTY keeps this open from making the terminal the test's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting on it.
    QVERIFY(fd);
    termios tio{};
    QCOMPARE(tcgetattr(fd.get(), &tio), 0);
    QVERIFY(closeCom());
    // termios speeds are symbolic codes, so the rate is compared with B9600 rather than with the
    // number 9600.
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));

    // The next dialog starts from the rate chosen last.
    QString shown;
    // reject() ends the dialog like Cancel, so openSetupDialog returns 0. The rate the combo box
    // shows on opening is the one remembered from the Ok above.
    whenDialogShows([&](QDialog *dialog) {
        shown = dialog->findChild<QComboBox *>(QStringLiteral("baud"))->currentText();
        dialog->reject();
    });
    QCOMPARE(openSetupDialog(port), 0);
    QCOMPARE(shown, QStringLiteral("9600"));
}

// Each added link has a single flaw. STALE1 points nowhere, NAME10CHAR has a ten-character name,
// NOTTTY leads to /dev/null, and UNLOCKED has no lock held. NINECHARS is valid at nine characters
// and must be listed beside COM6.
void SetupDialogTest::listsLiveRegistrationsThatFit()
{
    const QString dir = sim_->portDirectory();
    const QByteArray tty = sim_->ttyPath().toLocal8Bit();
    QVERIFY(symlink("/nonexistent/pts/99", QFile::encodeName(dir + "/STALE1").constData()) == 0);
    QVERIFY(symlink(tty.constData(), QFile::encodeName(dir + "/NAME10CHAR").constData()) == 0);
    QVERIFY(symlink("/dev/null", QFile::encodeName(dir + "/NOTTTY").constData()) == 0);
    QVERIFY(symlink(tty.constData(), QFile::encodeName(dir + "/NINECHARS").constData()) == 0);
    QVERIFY(symlink(tty.constData(), QFile::encodeName(dir + "/UNLOCKED").constData()) == 0);
    // Each as a running simulator would hold it, so only its own flaw counts.
    std::vector<zentu::FileDescriptor> locks;
    // UNLOCKED is left out of this loop, so the missing lock is its only difference from
    // NINECHARS.
    for (const char *name : {"STALE1", "NAME10CHAR", "NOTTTY", "NINECHARS"}) {
        locks.push_back(holdRegistrationLock(dir, QString::fromLatin1(name)));
        QVERIFY(locks.back());
    }

    const QStringList names = availablePortNames();
    QVERIFY(names.contains(QStringLiteral("COM6")));
    QVERIFY(names.contains(QStringLiteral("NINECHARS")));
    QVERIFY(!names.contains(QStringLiteral("STALE1")));
    QVERIFY(!names.contains(QStringLiteral("NAME10CHAR")));
    QVERIFY(!names.contains(QStringLiteral("NOTTTY")));
    QVERIFY(!names.contains(QStringLiteral("UNLOCKED")));
    // Apart from the two registrations, every listed name must fit in nine characters and look
    // like a system serial device: ttyS, ttyUSB or ttyACM.
    for (const QString &name : names) {
        QVERIFY2(name.size() <= 9, qPrintable(name));
        const bool registered = name == u"COM6" || name == u"NINECHARS";
        QVERIFY2(registered || name.startsWith(u"ttyS") || name.startsWith(u"ttyUSB") ||
                     name.startsWith(u"ttyACM"),
                 qPrintable(name));
    }
}

// The stale link is pointed at a live pseudo-terminal, so a live terminal target is not enough to
// get it listed. As the UNLOCKED case above shows, a registration whose lock nobody holds is left
// out.
void SetupDialogTest::killedSimulatorIsNoLongerListed()
{
    QVERIFY(availablePortNames().contains(QStringLiteral("COM6")));
    sim_->stop(true);
    // Its link stays behind. Point it at a terminal that is alive, as when the
    // kernel gives the dead simulator's number to someone else's terminal.
    PseudoTerminal stranger;
    QVERIFY(stranger.isValid());
    const QString link = sim_->portDirectory() + QStringLiteral("/COM6");
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QString::fromLocal8Bit(stranger.path()), link));

    QVERIFY(!availablePortNames().contains(QStringLiteral("COM6")));
}

void SetupDialogTest::saysSoWithoutPorts()
{
    // The dialog is built directly with no ports and a rate of 115200. It must show the "noPorts"
    // label in place of the list and keep Ok disabled, so nothing can be accepted.
    zentu::SetupDialog dialog({}, 115200);
    auto *none = dialog.findChild<QLabel *>(QStringLiteral("noPorts"));
    QVERIFY(none);
    QCOMPARE(none->text(), QStringLiteral("Nenhuma porta serial encontrada"));
    QVERIFY(!dialog.findChild<QListWidget *>());
    QVERIFY(!dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled());
}

void SetupDialogTest::speaksInItsWindowsFont_data()
{
    QTest::addColumn<bool>("active");
    // Both rows expect the dialog to be parented to the host window: found as the active window in
    // the first row, and as the only shown window in the second.
    QTest::addRow("the active window") << true;
    QTest::addRow("nothing active: the one window shown") << false;
}

void SetupDialogTest::speaksInItsWindowsFont()
{
    QFETCH(bool, active);

    // A host window in a font of its own, smaller than the application's.
    QWidget host;
    QFont font = QApplication::font();
    // Three pixels smaller than the application font, so a widget that fell back to the
    // application's font shows up as a difference.
    font.setPixelSize(QFontInfo(font).pixelSize() - 3);
    host.setFont(font);
    host.show();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    if (!active)
        QApplication::setActiveWindow(nullptr);
    QCOMPARE(QApplication::activeWindow() != nullptr, active);

    QWidget *parent = nullptr;
    QStringList fonts;
    whenDialogShows([&](QDialog *dialog) {
        parent = dialog->parentWidget();
        // Child windows are skipped, because fonts do not propagate to windows by default in Qt;
        // only widgets inside the dialog are expected to match.
        for (const QWidget *shown : dialog->findChildren<QWidget *>())
            if (!shown->isWindow())
                fonts << QStringLiteral("%1 %2px")
                             .arg(QFontInfo(shown->font()).family())
                             .arg(QFontInfo(shown->font()).pixelSize());
        dialog->reject();
    });
    char port[ZENTU_TEXT_SIZE] = {};
    QCOMPARE(openSetupDialog(port), 0);

    QCOMPARE(parent, &host);
    QVERIFY(!fonts.isEmpty());
    const QString hosts =
        QStringLiteral("%1 %2px").arg(QFontInfo(font).family()).arg(QFontInfo(font).pixelSize());
    // After duplicates are removed, exactly one entry is left only when every widget uses the
    // host's family and pixel size; any other font adds a second entry and fails the comparison.
    fonts.removeDuplicates();
    QCOMPARE(fonts, QStringList{hosts});
}

void SetupDialogTest::hostWithoutWidgetsGetsNoDialog()
{
    QProcess probe;
    // ZENTU_OPEN_PROBE runs as a separate process, so the library is loaded by a host without
    // widgets. The expected output "0 unchanged" asks for a zero return and an untouched buffer.
    probe.start(QStringLiteral(ZENTU_OPEN_PROBE), {QStringLiteral("--dialog")});
    QVERIFY(probe.waitForFinished(5000));
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("0 unchanged\n"));
}

QTEST_MAIN(SetupDialogTest)
#include "tst_setupdialog.moc"
