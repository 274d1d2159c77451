// Work the window must not wait on (the records, a server that may be away),
// each piece in a thread of its own, its answer taken back on the window's
// thread. stop() ends every wait at once and drops the answers still to come;
// going, it waits for the threads, which stop() has made short.
#pragma once

#include <QList>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <utility>

class OffThread : public QObject
{
public:
    using QObject::QObject;
    ~OffThread() override
    {
        stop();
        for (QThread *t : std::as_const(threads_)) {
            t->wait();
            delete t;
        }
    }

    // work(stop) on a thread of its own, where stop is set once stop() is
    // called; then done(what work gave) on this object's thread, unless
    // stop() came first.
    template <typename Work, typename Done> void run(Work work, Done done)
    {
        QThread *thread = QThread::create(
            [this, stop = stop_, work = std::move(work), done = std::move(done)]() mutable {
                auto answer = work(stop.get());
                if (stop->load())
                    return;
                QMetaObject::invokeMethod(
                    this,
                    [this, done = std::move(done), answer = std::move(answer)]() mutable {
                        if (!stop_->load())
                            done(std::move(answer));
                    },
                    Qt::QueuedConnection);
            });
        connect(thread, &QThread::finished, this, [this, thread] {
            threads_.removeOne(thread);
            thread->deleteLater();
        });
        threads_.append(thread);
        thread->start();
    }

    void stop() { stop_->store(true); }
    bool stopped() const { return stop_->load(); }

private:
    QList<QThread *> threads_;
    std::shared_ptr<std::atomic_bool> stop_ = std::make_shared<std::atomic_bool>(false);
};
