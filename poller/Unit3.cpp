#include "Unit3.h"

#include "FieldText.h"
#include "ThreadPriority.h"

namespace {

constexpr int EventWaitMs = 100;

} // namespace

ZENTUThread::ZENTUThread(PollTarget &target, std::chrono::milliseconds period)
    : target_(target), period_(period)
{
}

ZENTUThread::~ZENTUThread()
{
    Stop();
    wait();
}

void ZENTUThread::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

bool ZENTUThread::stopping()
{
    std::lock_guard lock(mutex_);
    return stop_;
}

void ZENTUThread::run()
{
    priorityLowered_ = lowerOwnPriority();
    for (;;) {
        if (target_.WantsEvents()) {
            if (!Synchronize())
                return;
        }
        if (!SleepPeriod())
            return;
        ++passes_;
    }
}

bool ZENTUThread::Synchronize()
{
    std::unique_lock lock(mutex_);
    if (stop_)
        return false;
    const unsigned target = stepsDone_ + 1;
    // Posted to this QThread object, which lives on the UI thread: a step
    // still queued when it is destroyed is dropped with it, and the target
    // outlives it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const bool ok = CheckZentu();
            {
                std::lock_guard stepLock(mutex_);
                stepFailed_ = !ok;
                ++stepsDone_;
            }
            wake_.notify_all();
        },
        Qt::QueuedConnection);
    wake_.wait(lock, [&] { return stop_ || stepsDone_ == target; });
    // A failed step ends the loop silently; the window goes on without events.
    return !stop_ && !stepFailed_;
}

bool ZENTUThread::SleepPeriod()
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, period_, [this] { return stop_; });
}

bool ZENTUThread::CheckZentu()
{
    // The close handler runs on this same thread, so once it has stopped us
    // no step that was already queued can reach a finalized library. A step
    // run inside a library call's event loop skips its turn.
    if (stopping() || target_.LibraryCallInProgress())
        return true;
    try {
        QString text;
        target_.LocalCheckZentu(EventWaitMs, text);
        if (!Trim(text).isEmpty())
            target_.MostraMensagem(text);
        return true;
    } catch (...) {
        return false;
    }
}
