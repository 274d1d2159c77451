// What the station asks its operator in a box, behind one seam so that tests
// answer it instead of waiting for a click, as the bench's Notices are.
#pragma once

#include <QString>

class QWidget;

class StationNotices
{
public:
    virtual ~StationNotices() = default;
    // A yes/no question; true for yes. No is the default answer.
    virtual bool confirm(QWidget *parent, const QString &question) = 0;
};

class MessageBoxStationNotices : public StationNotices
{
public:
    bool confirm(QWidget *parent, const QString &question) override;
};
