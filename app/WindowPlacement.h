// Where the window goes: as designed, unless that leaves part of it off screen.
#pragma once

#include <QPoint>
#include <QRect>

// The top-left for frame that keeps it where it is when it fits inside
// available, otherwise moves it the least that makes it fit; a frame larger
// than available keeps its top-left corner on screen.
QPoint fitOnScreen(const QRect &frame, const QRect &available);

// The available area of the screen that holds most of frame (the primary one
// when frame lies on none).
QRect availableAreaFor(const QRect &frame);
