// Tells the line's board what a station does, as it happens: PostgreSQL
// NOTIFYs on one channel, sent over a connection of the station's own from a
// thread of its own, so that a slow or absent server never holds a run.
#pragma once

#include "model/RunListener.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The channel every station notifies and the board listens on.
inline constexpr char LineChannel[] = "zentu_line";
// The server takes a payload under 8,000 bytes.
constexpr int LineNoticeBytes = 7900;

// A notice's payload: notice as compact JSON, its longer texts cut until it
// fits LineNoticeBytes.
QByteArray lineNoticePayload(QJsonObject notice);

class LineNotices : public RunListener
{
public:
    LineNotices(const QString &uri, const QString &station);
    // Sends what is left within a second, then gives it up.
    ~LineNotices() override;
    LineNotices(const LineNotices &) = delete;
    LineNotices &operator=(const LineNotices &) = delete;

    void portStarted(const UnitRun &run) override;
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void unitRead(const UnitRun &run) override;
    void step(const StepRecord &step) override;
    void operatorAsked(const OperatorQuestion &question) override;
    void runEnded(const UnitRun &run) override;

    // The station as a whole: "idle", "testing", "stopped" or "misconfigured"
    // (detail says how); backlog: its runs not yet forwarded, -1 when unknown.
    void stationState(const QString &state, int backlog = -1, const QString &detail = {});

    // Notices given up for the queue being full or the server out of reach.
    int dropped() const { return dropped_; }

private:
    void send(const QString &event, QJsonObject notice);
    void loop();

    const QString uri_;
    const QString station_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // (port of a step notice, or empty; payload): a port's newer step replaces
    // one still waiting, so a fast script sends the step it is at, not every one.
    std::deque<std::pair<QString, QByteArray>> queue_;
    bool closing_ = false;
    bool connected_ = false;
    std::atomic_bool stop_ = false;
    std::atomic_int dropped_ = 0;
    std::thread thread_;
};
