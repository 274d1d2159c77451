#include "PortLine.h"

#include "FileDescriptor.h"
#include "PortDirectory.h"
#include "PortName.h"

#include <fcntl.h>
#include <unistd.h>

RunLine portLine(const QString &port)
{
    // Registration names are ASCII: anything else was never registered.
    const std::string name = port.toStdString();
    if (!zentu::isRegistrationName(name) || !zentu::registeredPort(name).path)
        return RunLine::Device;
    zentu::FileDescriptor dir = zentu::openPortDirectory(false);
    if (!dir)
        return RunLine::Device;
    zentu::FileDescriptor lock(::openat(dir.get(), zentu::registrationLockName(name).c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char text[32];
    const ssize_t n = lock ? ::pread(lock.get(), text, sizeof text, 0) : -1;
    // The simulator writes the name its runs are recorded with.
    return n > 0 ? lineFromName(QString::fromLatin1(QByteArray(text, n).trimmed()))
                 : RunLine::Device;
}
