// Where the window goes: as designed, unless that leaves part of it off screen.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

// The top-left for frame that keeps it where it is when it fits inside
// available, otherwise moves it the least that makes it fit; a frame larger
// than available keeps its top-left corner on screen.
QPoint fitOnScreen(const QRect &frame, const QRect &available);

// The available area of the screen that holds most of frame (the primary one
// when frame lies on none).
QRect availableAreaFor(const QRect &frame);

// Places a top-level widget at its designed outer geometry, window frame
// included, when it is first shown, and again whenever the frame changes.
class WindowPlacement : public QObject
{
public:
    // Watches window, which must outlive this.
    WindowPlacement(QWidget &window, const QRect &designedOuter);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void placeAgainIfFrameChanged();
    QMargins frameMarginsNow() const;

    QWidget &window_;
    const QRect designedOuter_;
    bool placed_ = false;
    QMargins placedFrame_;
};
