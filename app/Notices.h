// The window's notices and failure reports, behind one seam so that tests
// can record them instead of waiting for someone to click OK.
#pragma once

#include <QString>

class Notices
{
public:
    virtual ~Notices() = default;
    // A modal box, no icon, one OK; returns when dismissed.
    virtual void notice(const QString &text) = 0;
    // The failure report: the same box with the error icon.
    virtual void failure(const QString &message) = 0;
};

// The real boxes: the application title as caption, centred on the screen.
class MessageBoxNotices : public Notices
{
public:
    void notice(const QString &text) override;
    void failure(const QString &message) override;
};
