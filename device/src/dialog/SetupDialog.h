// The library's port set-up dialog: the serial ports present and a baud rate.
#pragma once

#include "DialogModule.h"

#include <QDialog>
#include <QStringList>

#include <optional>
#include <string>

class QComboBox;
class QDialogButtonBox;
class QListWidget;

namespace zentu {

class SetupDialog : public QDialog
{
public:
    // Lists the ports it is given; with none it says so and its OK stays
    // disabled. It speaks in its parent window's font.
    SetupDialog(const QStringList &ports, int baud, QWidget *parent = nullptr);

    QString portName() const;
    int baud() const;

private:
    QListWidget *ports_ = nullptr;
    QComboBox *baud_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;
};

// Shows the dialog modal over the host's window. Nothing on Cancel,
// or when the host has no QApplication to show it with.
std::optional<DialogChoice> runSetupDialog(int baud);

} // namespace zentu
