#include "PortLine.h"

#include "PortName.h"

RunLine portLine(const QString &port)
{
    // Registration names are ASCII: anything else was never registered.
    const zentu::PortLookup found = zentu::registeredPort(port.toStdString());
    if (!found.path)
        return RunLine::Device;
    // The simulator writes the name its runs are recorded with.
    return lineFromName(QString::fromStdString(found.kind));
}
