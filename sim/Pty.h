// The simulated cable: a pseudo-terminal whose master the simulator drives and
// whose slave the library opens.
#pragma once

#include "FileDescriptor.h"

#include <string>

namespace zentu::sim {

class Pty
{
public:
    Pty() = default;
    ~Pty() { close(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // A new raw pair with a non-blocking master. Holds the slave open too, so
    // the line does not read as hung up before the library opens it.
    // False with a message when any step fails.
    bool open(std::string &error);

    // Closes master and slave: the host side sees the hang-up of a pulled cable.
    void close();

    bool isOpen() const { return master_.isOpen(); }
    int master() const { return master_.get(); }
    const std::string &slavePath() const { return slavePath_; }

private:
    FileDescriptor master_;
    FileDescriptor slave_;
    std::string slavePath_;
};

} // namespace zentu::sim
