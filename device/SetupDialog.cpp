/*
 * Lists serial ports and lets the user pick one, with a baud rate, in a modal Qt dialog.
 * availablePortNames puts the names registered in the private port directory first, sorted, then
 * the ttyS, ttyUSB and ttyACM ports Qt reports, sorted, leaving out any that repeat a registered
 * name. runSetupDialog builds a SetupDialog from that list, runs it only on the QApplication's GUI
 * thread, and turns an accepted choice into a PortChoice. The dialog's OK button is enabled only
 * while a port is selected.
 */
#include "SetupDialog.h"

#include "PortDirectory.h"
#include "PortName.h"
#include "SerialLine.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace zentu {

namespace {

// Counted in QChar units, but fitsBuffer admits only 0x21 to 0x7e, each one byte in UTF-8, so this
// is a byte count too.
constexpr qsizetype MaxListedName = 9;

// A name the caller's 10-byte buffer can take back unchanged.
bool fitsBuffer(const QString &name)
{
    // Spaces, controls and non-ASCII fail the check: "ttyUSB0" (7 characters) passes, "ttyUSB1000"
    // (10) is too long.
    return !name.isEmpty() && name.size() <= MaxListedName &&
           std::all_of(name.begin(), name.end(),
                       [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

bool isSerialPortName(const QString &name)
{
    // Prefix match only: "ttyS0" and "ttyACM12" pass, "ttyAMA0" does not.
    return name.startsWith(u"ttyS") || name.startsWith(u"ttyUSB") || name.startsWith(u"ttyACM");
}

// Opening a simulator's terminal has no side effect, unlike raising a UART's
// modem lines, so a registration can be checked for a real terminal.
bool leadsToTerminal(const std::string &path)
{
    // A path that checkPortPath rejects is never opened.
    if (checkPortPath(path) != OpenError::None)
        return false;
    // Non-blocking and with no controlling terminal taken, so the open neither waits on the line
    // nor changes who owns the process's terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY; // held exclusively, as only a terminal is
    bool terminal = isatty(fd);
    ::close(fd);
    return terminal;
}

QStringList registeredNames()
{
    QStringList names;
    // No directory means no registered names, not an error.
    auto dir = privatePortDirectory(false);
    if (!dir)
        return names;
    // With an error_code the iterator does not throw: an unreadable directory just gives no
    // entries.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(*dir, error)) {
        const std::string name = entry.path().filename().string();
        const QString qname = QString::fromStdString(name);
        // An entry is listed only if its name fits the buffer, registeredPort resolves it, and
        // that path opens as a terminal.
        auto path = registeredPort(name);
        if (fitsBuffer(qname) && path && leadsToTerminal(*path))
            names << qname;
    }
    // Sorted so the order does not depend on the directory's.
    names.sort();
    return names;
}

} // namespace

QStringList availablePortNames()
{
    QStringList names = registeredNames();
    QStringList system;
    // Qt already leaves out ttyS nodes with no UART behind them.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString name = info.portName();
        // A system port that has a registered port's name is dropped, so each name is listed once
        // and the registered one is kept.
        if (isSerialPortName(name) && fitsBuffer(name) && !names.contains(name))
            system << name;
    }
    system.sort();
    return names + system;
}

SetupDialog::SetupDialog(const QStringList &ports, int baud, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Configuração da porta serial"));
    auto *layout = new QVBoxLayout(this);

    // With no ports, no list widget is made here; portName() and the OK button both check ports_
    // before using it.
    if (ports.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("Nenhuma porta serial encontrada"), this);
        none->setObjectName(QStringLiteral("noPorts"));
        layout->addWidget(none);
    } else {
        layout->addWidget(new QLabel(QStringLiteral("Porta:"), this));
        ports_ = new QListWidget(this);
        ports_->setObjectName(QStringLiteral("ports"));
        ports_->addItems(ports);
        // Selecting row 0 means OK starts enabled whenever at least one port is listed.
        ports_->setCurrentRow(0);
        layout->addWidget(ports_);
    }

    auto *form = new QFormLayout;
    baud_ = new QComboBox(this);
    baud_->setObjectName(QStringLiteral("baud"));
    for (int rate : standardBaudRates())
        baud_->addItem(QString::number(rate), rate);
    // findData gives -1 for a rate not in the list, which then falls back to DefaultBaud.
    int current = baud_->findData(baud);
    baud_->setCurrentIndex(current >= 0 ? current : baud_->findData(DefaultBaud));
    form->addRow(QStringLiteral("Velocidade:"), baud_);
    layout->addLayout(form);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The host may load no translations; the dialog speaks Portuguese like the bench.
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QPushButton *ok = buttons_->button(QDialogButtonBox::Ok);
    ok->setEnabled(ports_ && ports_->currentItem());
    if (ports_) {
        connect(ports_, &QListWidget::currentItemChanged, ok,
                [ok](QListWidgetItem *item) { ok->setEnabled(item != nullptr); });
        connect(ports_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    }
}

QString SetupDialog::portName() const
{
    // Empty when there is no list or no current item; runSetupDialog treats that as a cancel.
    return ports_ && ports_->currentItem() ? ports_->currentItem()->text() : QString();
}

int SetupDialog::baud() const
{
    // The item's data holds the rate as an int; the shown text is not parsed.
    return baud_->currentData().toInt();
}

std::optional<PortChoice> runSetupDialog(int baud)
{
    // A host without widgets, or a call off its GUI thread, gets no dialog.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return std::nullopt;

    SetupDialog dialog(availablePortNames(), baud, QApplication::activeWindow());
    dialog.setWindowModality(Qt::ApplicationModal);
    // A rejected dialog or an empty port name both give no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.portName().isEmpty())
        return std::nullopt;
    return PortChoice{dialog.portName().toStdString(), dialog.baud()};
}

} // namespace zentu
