/*
 * Turns a station's run events into small JSON notices and hands them to a PostgreSQL server as
 * pg_notify calls from a worker thread. Each event method builds a notice and passes it to send(),
 * which stamps it, cuts it to size and queues it under mutex_. loop() connects only once there is
 * something to send, then sends one payload at a time with the lock released. A port's step notice
 * still waiting is overwritten in place, and a full queue loses its oldest. After a failure,
 * everything queued is given up until RetryAfter has passed, and the destructor flushes briefly,
 * sets stop_ and joins.
 */
#include "LineNotices.h"

#include "Central.h"
#include "model/Outcome.h"

#include <QDateTime>
#include <QJsonDocument>

#include <chrono>

namespace {

// What may wait for the server; beyond it the oldest notice goes, as a
// board learns a station's state again from its next one anyway.
constexpr size_t QueueLimit = 256;
// After a failure to reach the server, the next try comes no sooner than
// this: a run's length, so that a server away costs a run one try.
constexpr auto RetryAfter = std::chrono::seconds(60);
// How long the destructor waits for the queue to empty, and only while a connection is up.
constexpr auto FlushAtExit = std::chrono::seconds(1);

// The texts cut first when a payload is too long, longest first in use.
constexpr const char *LongTexts[] = {"question", "step", "detail", "reason", "answer", "serial"};

QString now()
{
    return isoTime(QDateTime::currentDateTimeUtc());
}

} // namespace

QByteArray lineNoticePayload(QJsonObject notice)
{
    QByteArray bytes = QJsonDocument(notice).toJson(QJsonDocument::Compact);
    // keep goes 1000, 250, 62, 15, 3, 0 while the payload is over LineNoticeBytes; each round cuts
    // every listed text longer than keep to keep characters plus an ellipsis, so an ASCII question
    // of 3000 characters in an otherwise short notice fits after the first round. A key absent or
    // not a string reads as empty and is left alone.
    for (int keep = 1000; bytes.size() > LineNoticeBytes && keep >= 0; keep /= 4) {
        for (const char *key : LongTexts) {
            const QString text = notice.value(QLatin1String(key)).toString();
            if (text.size() > keep)
                notice.insert(QLatin1String(key), text.left(keep) + u'…');
        }
        bytes = QJsonDocument(notice).toJson(QJsonDocument::Compact);
        // 0 / 4 stays 0, so the loop would never end without this; after the round at 0 the
        // payload is returned whatever its size.
        if (keep == 0)
            break;
    }
    return bytes;
}

// thread_ is the last member declared, so the mutex, queue and flags exist before loop() starts on
// the new thread.
LineNotices::LineNotices(const QString &uri, const QString &station)
    : uri_(uri), station_(station), thread_([this] { loop(); })
{
}

LineNotices::~LineNotices()
{
    {
        std::unique_lock lock(mutex_);
        closing_ = true;
        wake_.notify_all();
        // Only a server that took the connection is waited for.
        if (connected_)
            wake_.wait_for(lock, FlushAtExit, [this] { return queue_.empty(); });
    }
    stop_ = true; // ends a wait on the server at once
    thread_.join();
}

void LineNotices::send(const QString &event, QJsonObject notice)
{
    notice.insert(QStringLiteral("station"), station_);
    notice.insert(QStringLiteral("event"), event);
    notice.insert(QStringLiteral("at"), now());
    const QString port =
        event == u"step" ? notice.value(QStringLiteral("port")).toString() : QString();
    QByteArray payload = lineNoticePayload(notice);
    std::lock_guard lock(mutex_);
    // Only step notices carry a port, so no other event is merged; a replaced payload keeps its
    // place and is not counted as dropped.
    if (!port.isEmpty())
        for (auto &[waiting, bytes] : queue_)
            if (waiting == port) {
                bytes = std::move(payload);
                return;
            }
    if (queue_.size() >= QueueLimit) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.emplace_back(port, std::move(payload));
    wake_.notify_all();
}

void LineNotices::loop()
{
    std::unique_ptr<CentralDatabase> db;
    auto retryAt = std::chrono::steady_clock::time_point();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // Woken with nothing queued means closing_ is set and nothing is left, so the thread ends.
        if (queue_.empty())
            return;
        if (stop_)
            return;
        if (!db) {
            if (closing_ || std::chrono::steady_clock::now() < retryAt) {
                // Out of reach: what comes meanwhile is given up, the state
                // it leaves is sent again with the next notice.
                dropped_ += int(queue_.size());
                queue_.clear();
                wake_.notify_all();
                continue;
            }
            // Unlocked while connecting so send() never waits on the server; stop_ lets the
            // destructor cut a connect short.
            lock.unlock();
            auto fresh = std::make_unique<CentralDatabase>(&stop_);
            const bool ok = fresh->connect(uri_).isEmpty();
            lock.lock();
            if (!ok) {
                // The queue is kept, but the next round finds now before retryAt and gives it up:
                // a connect failing at t discards what waits and all that comes before t + 60 s,
                // and the first notice after that tries again.
                retryAt = std::chrono::steady_clock::now() + RetryAfter;
                continue;
            }
            db = std::move(fresh);
            connected_ = true;
        }
        // Taken off before sending, so a newer step for the same port queues afresh instead of
        // overwriting one on its way; the notify lets the destructor see the queue empty.
        const QByteArray payload = queue_.front().second;
        queue_.pop_front();
        wake_.notify_all();
        lock.unlock();
        const SqlValue params[] = {QString::fromLatin1(LineChannel), QString::fromUtf8(payload)};
        const bool sent = db->exec(QStringLiteral("SELECT pg_notify(?, ?)"), params).isEmpty();
        lock.lock();
        // The failed notice is counted, the connection dropped, and retries held off as after a
        // failed connect.
        if (!sent) {
            ++dropped_;
            db.reset();
            connected_ = false;
            retryAt = std::chrono::steady_clock::now() + RetryAfter;
        }
    }
}

namespace {

QJsonObject fixture(const UnitRun &run)
{
    return {{QStringLiteral("port"), run.port},
            {QStringLiteral("serial"), run.serial()},
            {QStringLiteral("run"), run.runId}};
}

} // namespace

void LineNotices::portStarted(const UnitRun &run)
{
    send(QStringLiteral("started"), fixture(run));
}

void LineNotices::portFailed(const QString &port, const QString &what, const QString &error)
{
    send(QStringLiteral("failed"),
         {{QStringLiteral("port"), port},
          {QStringLiteral("reason"), what + QStringLiteral(": ") + error}});
}

void LineNotices::unitRead(const UnitRun &run)
{
    send(QStringLiteral("unit"), fixture(run));
}

void LineNotices::step(const StepRecord &step)
{
    send(QStringLiteral("step"), {{QStringLiteral("port"), step.port},
                                  {QStringLiteral("step"), step.step},
                                  {QStringLiteral("outcome"), outcomeName(step.outcome)}});
}

void LineNotices::operatorAsked(const OperatorQuestion &question)
{
    send(QStringLiteral("asked"),
         {{QStringLiteral("port"), question.port}, {QStringLiteral("question"), question.text}});
}

void LineNotices::runEnded(const UnitRun &run)
{
    QJsonObject notice = fixture(run);
    notice.insert(QStringLiteral("result"), outcomeName(run.outcome()));
    notice.insert(QStringLiteral("status"), statusName(run.status));
    if (!run.reason.isEmpty())
        notice.insert(QStringLiteral("reason"), run.reason);
    send(QStringLiteral("ended"), notice);
}

void LineNotices::stationState(const QString &state, int backlog, const QString &detail)
{
    QJsonObject notice{{QStringLiteral("state"), state}};
    if (backlog >= 0)
        notice.insert(QStringLiteral("backlog"), backlog);
    if (!detail.isEmpty())
        notice.insert(QStringLiteral("detail"), detail);
    send(QStringLiteral("state"), notice);
}
