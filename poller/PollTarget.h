// What the poller needs of the window it polls for: whether to poll, and the
// poll step's parts. The poller knows nothing else of the window.
#pragma once

#include <QString>

class PollTarget
{
public:
    // Read from the poller's thread between passes, without a lock.
    virtual bool WantsEvents() const = 0;

    // The rest is called on the UI thread, inside a poll step.
    // A library call may run an event loop (a modal dialog does), and poll
    // steps run in it; while a call is in progress a step leaves the library
    // alone, so that calls never overlap.
    virtual bool LibraryCallInProgress() const = 0;
    // Fetches one device event, waiting at most n ms for one already arriving.
    virtual void LocalCheckZentu(int n, QString &text) = 0;
    virtual void MostraMensagem(const QString &text) = 0;

protected:
    ~PollTarget() = default;
};
