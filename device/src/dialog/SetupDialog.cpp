/*
 * Builds and runs the modal port set-up dialog. runSetupDialog checks that a widget application
 * exists on the calling thread, gathers the port names present and builds SetupDialog over the
 * host's window. The constructor lists the ports with the first one selected, offers the standard
 * baud rates with the given one (or the default) selected, and enables OK only while a port is
 * current. Once exec returns Accepted, portName and baud read the choice back from the widgets.
 */
#include "SetupDialog.h"

#include "PortListing.h"
#include "SerialLine.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace zentu {

SetupDialog::SetupDialog(const QStringList &ports, int baud, QWidget *parent) : QDialog(parent)
{
    // A window inherits no font from its parent: speak in the host window's.
    if (parent)
        setFont(parent->window()->font());
    setWindowTitle(QStringLiteral("Configuração da porta serial"));
    auto *layout = new QVBoxLayout(this);

    if (ports.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("Nenhuma porta serial encontrada"), this);
        none->setObjectName(QStringLiteral("noPorts"));
        layout->addWidget(none);
    } else {
        layout->addWidget(new QLabel(QStringLiteral("Porta:"), this));
        ports_ = new QListWidget(this);
        ports_->setObjectName(QStringLiteral("ports"));
        ports_->addItems(ports);
        ports_->setCurrentRow(0);
        layout->addWidget(ports_);
    }

    auto *form = new QFormLayout;
    baud_ = new QComboBox(this);
    baud_->setObjectName(QStringLiteral("baud"));
    for (int rate : standardBaudRates())
        baud_->addItem(QString::number(rate), rate);
    int current = baud_->findData(baud);
    // findData gives -1 for a rate missing from the list, so DefaultBaud's entry is selected
    // instead.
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
    // With no ports, ports_ stays null, so OK starts disabled and nothing ever enables it.
    ok->setEnabled(ports_ && ports_->currentItem());
    if (ports_) {
        connect(ports_, &QListWidget::currentItemChanged, ok,
                [ok](QListWidgetItem *item) { ok->setEnabled(item != nullptr); });
        connect(ports_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    }
}

QString SetupDialog::portName() const
{
    // Empty when there is no list or no current item; runSetupDialog treats that as no choice.
    return ports_ && ports_->currentItem() ? ports_->currentItem()->text() : QString();
}

int SetupDialog::baud() const
{
    // Reads the rate stored as item data, not the displayed text.
    return baud_->currentData().toInt();
}

namespace {

// The window the dialog serves: the active one or, where nothing is active
// (as with no window manager), the host's only window on screen.
QWidget *hostWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    QWidget *shown = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        // Only visible plain windows and dialogs count; popups, tooltips and hidden widgets are
        // skipped.
        if (!widget->isVisible() || (type != Qt::Window && type != Qt::Dialog))
            continue;
        // A second candidate makes the host window ambiguous, so the dialog gets no parent.
        if (shown)
            return nullptr;
        shown = widget;
    }
    return shown;
}

} // namespace

std::optional<DialogChoice> runSetupDialog(int baud)
{
    // A host without widgets, or a call off its GUI thread, gets no dialog.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // qobject_cast yields null when there is no application or it is not a QApplication.
    if (!app || QThread::currentThread() != app->thread())
        return std::nullopt;

    QStringList ports;
    for (const std::string &name : availablePortNames())
        ports << QString::fromStdString(name);
    SetupDialog dialog(ports, baud, hostWindow());
    // Application modality blocks input to every host window while exec runs its own event loop.
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.portName().isEmpty())
        return std::nullopt;
    return DialogChoice{dialog.portName().toStdString(), dialog.baud()};
}

} // namespace zentu
