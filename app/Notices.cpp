#include "Notices.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {

class CentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        // Only now does the box know its final size; the window is not mapped yet.
        const QRect frame = frameGeometry();
        move(screen()->availableGeometry().center() - (frame.center() - frame.topLeft()));
    }
};

void showBox(QMessageBox::Icon icon, const QString &text)
{
    // No parent: centred on the screen, not over the window.
    CentredBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
    // Device and library texts are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void MessageBoxNotices::notice(const QString &text)
{
    showBox(QMessageBox::NoIcon, text);
}

void MessageBoxNotices::failure(const QString &message)
{
    showBox(QMessageBox::Critical, message);
}
