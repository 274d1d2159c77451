/*
 * Asks the operator a yes/no question in a modal message box and is true only when Sim was
 * clicked.
 */
#include "StationNotices.h"

#include <QMessageBox>
#include <QPushButton>

bool MessageBoxStationNotices::confirm(QWidget *parent, const QString &question)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Estação de teste ZENTU"), question,
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton *yes = box.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
    yes->setAccessibleName(QStringLiteral("Sim"));
    no->setAccessibleName(QStringLiteral("Não"));
    // No is both the default and the escape button, so Return, Escape or closing the box all
    // answer no.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}
