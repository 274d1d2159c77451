#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

QPoint fitOnScreen(const QRect &frame, const QRect &available)
{
    const auto fit = [](int start, int length, int areaStart, int areaLength) {
        const int latest = areaStart + areaLength - length;
        return std::max(areaStart, std::min(start, latest));
    };
    return {fit(frame.x(), frame.width(), available.x(), available.width()),
            fit(frame.y(), frame.height(), available.y(), available.height())};
}

QRect availableAreaFor(const QRect &frame)
{
    QScreen *holder = QGuiApplication::primaryScreen();
    qint64 best = 0;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect shared = screen->geometry().intersected(frame);
        const qint64 area = qint64(shared.width()) * shared.height();
        if (area > best) {
            best = area;
            holder = screen;
        }
    }
    return holder ? holder->availableGeometry() : frame;
}
