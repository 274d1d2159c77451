/*
 * Plays a device on the master side of a pseudo-terminal from a thread of its own. The thread
 * reads the request lines the library writes to the slave, hands each to the Reply callback, and
 * writes the returned steps' bytes to the master once each step comes due. play(), setReply() and
 * the thread share pending_, reply_ and stop_ under mutex_. A byte on the wake pipe breaks the
 * thread out of poll, so new steps or a stop are seen at once rather than after the current
 * timeout.
 */
#include "PtyDevice.h"

#include "LineSplitter.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

PtyDevice::PtyDevice()
{
    int wake[2];
    // When the terminal or the wake pipe cannot be had, no thread starts: isValid then reports
    // false and the destructor has nothing to join.
    if (!pty_.isValid() || pipe2(wake, O_CLOEXEC) != 0)
        return;
    wake_[0].reset(wake[0]);
    wake_[1].reset(wake[1]);
    thread_ = std::thread([this] { run(); });
}

PtyDevice::~PtyDevice()
{
    // Joinable only when the constructor got as far as starting the thread.
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock before the wake byte goes out, so the thread, woken from poll,
            // finds it at the top of its loop and returns.
            stop_ = true;
        }
        (void)!::write(wake_[1].get(), "x", 1);
        thread_.join();
    }
}

void PtyDevice::setReply(Reply reply)
{
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

void PtyDevice::play(std::vector<Step> steps)
{
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // Every step counts from this one call, not from the step before it: steps of 10 ms and 30
        // ms go out 10 ms and 30 ms after play, 20 ms apart.
        for (Step &step : steps)
            pending_.emplace_back(now + step.after, std::move(step.bytes));
    }
    (void)!::write(wake_[1].get(), "x", 1);
}

bool PtyDevice::waitPending(int bytes, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        int n = 0;
        // FIONREAD on the slave counts the bytes written to the master that the library has not
        // read yet.
        if (ioctl(pty_.slave(), FIONREAD, &n) == 0 && n >= bytes)
            return true;
        if (deadline.hasExpired())
            return false;
        // A 5 ms poll serves as a short sleep between counts, cut short when bytes arrive.
        pollfd pfd{pty_.slave(), POLLIN, 0};
        ::poll(&pfd, 1, 5);
    }
}

std::string PtyDevice::tagOf(const std::string &request)
{
    // For "@12 VER", find gives 3 and substr(1, 2) gives "12". With no space, npos - 1 takes the
    // rest of the string, so "@12" gives "12".
    return request.substr(1, request.find(' ') - 1);
}

void PtyDevice::run()
{
    zentu::LineSplitter splitter;
    int requests = 0;
    for (;;) {
        int timeout = -1;
        std::vector<std::string> due;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            // A stable sort keeps steps due at the same moment in the order they were given, so a
            // line split into several steps with equal delays still goes out in order.
            std::stable_sort(pending_.begin(), pending_.end(),
                             [](auto &a, auto &b) { return a.first < b.first; });
            const auto now = Clock::now();
            while (!pending_.empty() && pending_.front().first <= now) {
                due.push_back(std::move(pending_.front().second));
                pending_.erase(pending_.begin());
            }
            // Poll waits until the earliest remaining step, rounded up so that it never wakes
            // early and spins: 2.3 ms left gives 3. With nothing pending it stays -1 and waits for
            // a request or a wake byte.
            if (!pending_.empty())
                timeout =
                    int(std::chrono::ceil<std::chrono::milliseconds>(pending_.front().first - now)
                            .count());
        }
        for (const std::string &bytes : due)
            (void)!::write(pty_.master(), bytes.data(), bytes.size());
        // After writing, the loop runs again instead of polling, because more steps may have come
        // due during the writes.
        if (!due.empty())
            continue;

        pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {wake_[0].get(), POLLIN, 0}};
        // On a timeout or an interrupted poll, the loop starts over and looks again at stop_ and
        // at the due steps.
        if (::poll(fds, 2, timeout) <= 0)
            continue;
        char buffer[512];
        // The wake pipe is drained so that it does not stay readable and make every later poll
        // return at once.
        if (fds[1].revents & POLLIN)
            (void)!::read(wake_[0].get(), buffer, sizeof buffer);
        if (!(fds[0].revents & POLLIN))
            continue;
        ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
        if (n <= 0)
            continue;
        for (const std::string &line : splitter.feed(std::string_view(buffer, std::size_t(n)))) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                // The callback is copied under the lock and called outside it. setReply can then
                // swap it safely from the test thread, and the play() call it leads to can take
                // mutex_ itself, which a std::mutex already held by this thread would not allow.
                reply = reply_;
            }
            // Requests are counted per complete line across the device's life, so the first line a
            // Reply sees has n = 1.
            if (reply)
                play(reply(line, ++requests));
        }
    }
}
