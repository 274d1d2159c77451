// A device played by the test itself on the far end of a real
// pseudo-terminal, for what the simulator cannot stage exactly: answers with
// a chosen tag, bytes trickling in, a line cut in two.
#pragma once

#include "FileDescriptor.h"
#include "PseudoTerminal.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyDevice
{
public:
    struct Step
    {
        std::chrono::milliseconds after; // from the moment the step is given
        std::string bytes;
    };
    // Called on the device's thread for every request line (the n-th, from 1).
    using Reply = std::function<std::vector<Step>(const std::string &request, int n)>;

    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    bool isValid() const { return pty_.isValid() && wake_[1].isOpen(); }
    // The terminal path, for openCom.
    QByteArray path() const { return pty_.path(); }

    void setReply(Reply reply);
    void play(std::vector<Step> steps);

    // Waits until the terminal holds at least bytes unread bytes, which the
    // library then finds in one read.
    bool waitPending(int bytes, std::chrono::milliseconds timeout);

    // "@12 VER" -> "12".
    static std::string tagOf(const std::string &request);

private:
    void run();

    PseudoTerminal pty_{PseudoTerminal::Slave::HeldRaw};
    zentu::FileDescriptor wake_[2];
    std::mutex mutex_;
    Reply reply_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> pending_;
    bool stop_ = false;
    std::thread thread_;
};
