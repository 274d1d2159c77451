/*
 * Puts a top-level widget's outer frame at a designed rectangle. The event filter places it on the
 * first Show: the client size is the designed outer size less the frame margins, and the frame is
 * moved onto the screen that holds most of it. After that, each Move of the widget and each Expose
 * of its platform window compares the current margins with those last used, and places it again
 * when they differ.
 */
#include "WindowPlacement.h"

#include "Rules.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

QPoint fitOnScreen(const QRect &frame, const QRect &available)
{
    const auto rect = [](const QRect &r) {
        return rules::Rect{r.x(), r.y(), r.width(), r.height()};
    };
    const rules::Point topLeft = rules::fitOnScreen(rect(frame), rect(available));
    return {topLeft.x, topLeft.y};
}

QRect availableAreaFor(const QRect &frame)
{
    QScreen *holder = QGuiApplication::primaryScreen();
    qint64 best = 0;
    // The screen sharing the largest area with frame wins. A tie keeps the earlier screen, and no
    // overlap keeps the primary one.
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect shared = screen->geometry().intersected(frame);
        // qint64, so that the product of two large widths cannot overflow int.
        const qint64 area = qint64(shared.width()) * shared.height();
        if (area > best) {
            best = area;
            holder = screen;
        }
    }
    return holder ? holder->availableGeometry() : frame;
}

WindowPlacement::WindowPlacement(QWidget &window, const QRect &designedOuter)
    : window_(window), designedOuter_(designedOuter)
{
    window_.installEventFilter(this);
}

// From the platform window: the widget's own frame geometry lags behind until
// the window next moves.
QMargins WindowPlacement::frameMarginsNow() const
{
    const QWindow *window = window_.windowHandle();
    return window ? window->frameMargins() : QMargins();
}

void WindowPlacement::place()
{
    placed_ = true;
    placedFrame_ = frameMarginsNow();
    // For example, an outer 621x445 with margins 1, 30, 1, 1 (left, top, right, bottom) gives a
    // client of 619x414.
    window_.resize(designedOuter_.size().shrunkBy(placedFrame_));
    window_.move(fitOnScreen(designedOuter_, availableAreaFor(designedOuter_)));
}

// A window manager adds its frame after the first show, and the client may not
// move when it does; fit again once the frame is known.
void WindowPlacement::placeAgainIfFrameChanged()
{
    if (placed_ && frameMarginsNow() != placedFrame_)
        place();
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &window_) {
        if (event->type() == QEvent::Show && !placed_) {
            place();
            // The platform window surely exists once shown, so its Expose events are watched from
            // here on.
            if (QWindow *window = window_.windowHandle())
                window->installEventFilter(this);
        } else if (event->type() == QEvent::Move) {
            placeAgainIfFrameChanged();
        }
    } else if (watched == window_.windowHandle() && event->type() == QEvent::Expose) {
        placeAgainIfFrameChanged();
    }
    return QObject::eventFilter(watched, event);
}
