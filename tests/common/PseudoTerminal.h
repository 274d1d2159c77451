// A pseudo-terminal the test makes and owns: closed again however the test
// ends, a failed assertion included.
#pragma once

#include "FileDescriptor.h"

#include <QByteArray>

class PseudoTerminal
{
public:
    enum class Slave {
        Closed,  // someone else's terminal: nobody reads it but us, through the master
        HeldRaw, // held raw, as a device would, so the line never reads as hung up
    };

    explicit PseudoTerminal(Slave slave = Slave::Closed);

    bool isValid() const { return master_.isOpen(); }
    // The terminal's path (/dev/pts/N), for openCom.
    QByteArray path() const { return path_; }
    int master() const { return master_.get(); }
    int slave() const { return slave_.get(); }

    // True when anything was written to the terminal; never waits.
    bool received() const;

private:
    zentu::FileDescriptor master_;
    zentu::FileDescriptor slave_;
    QByteArray path_;
};
