#include "Forwarder.h"

#include "records/Central.h"
#include "records/Results.h"

#include <QThread>

namespace {

// How often the server is asked whether it is there, and the longest wait
// before runs that wait for it are offered again; the first offers after an
// outage come sooner, doubling from FirstRetryMs.
constexpr int RetryMs = 30000;
constexpr int FirstRetryMs = 2000;

} // namespace

Forwarder::Forwarder(ResultsDatabase &db, const QString &path, const QString &central,
                     QObject *parent)
    : QObject(parent), path_(path), central_(central)
{
    if (QStringList ids; db.unforwarded(ids).isEmpty())
        state_.waiting = int(ids.size());
    retry_.setInterval(RetryMs);
    connect(&retry_, &QTimer::timeout, this, &Forwarder::forward);
}

Forwarder::~Forwarder()
{
    stop_ = true;
    if (thread_) {
        thread_->wait();
        // Its hand-back never comes now, nor deletes it.
        delete thread_;
    }
}

void Forwarder::runKept()
{
    ++state_.waiting;
    emit changed();
}

void Forwarder::forward()
{
    if (thread_) {
        again_ = true;
        return;
    }
    // A connection of its own: the window's stays on the window's thread.
    const QString uri = central_, path = path_;
    thread_ = QThread::create([this, uri, path] {
        ResultsDatabase local;
        Forwarding f;
        if (const QString why = local.open(path); !why.isEmpty())
            f.error = why;
        else
            f = forwardRuns(uri, local, &stop_);
        // Nothing to send connects to nothing: ask the server itself whether
        // it is there, and whether it takes this station.
        if (f.error.isEmpty() && f.forwarded == 0 && f.left == 0) {
            CentralDatabase server(&stop_);
            f.error = server.connect(uri);
            f.remedy = server.remedy();
        }
        QMetaObject::invokeMethod(
            this,
            [this, f] {
                thread_->wait();
                delete thread_;
                thread_ = nullptr;
                // What went shows as nothing waiting: no backlog said.
                state_ = ServerState::after(f, f.forwarded);
                emit changed();
                // Offered again while runs wait, sooner at first; asked
                // again so the state shown stays true.
                const bool outage =
                    state_.waiting > 0 && !state_.error.isEmpty() && !state_.misconfigured();
                backoffMs_ =
                    outage ? std::min(backoffMs_ > 0 ? backoffMs_ * 2 : FirstRetryMs, RetryMs) : 0;
                retry_.start(backoffMs_ > 0 ? backoffMs_ : RetryMs);
                if (std::exchange(again_, false))
                    forward();
            },
            Qt::QueuedConnection);
    });
    thread_->start();
}
