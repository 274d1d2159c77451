#include "PortLine.h"

#include "PortName.h"

RunLine portLine(const QString &port)
{
    // Registration names are ASCII: anything else was never registered.
    const zentu::PortLookup found = zentu::registeredPort(port.toStdString());
    if (!found.path)
        return RunLine::Device;
    if (found.kind == "simulator")
        return RunLine::Simulator;
    if (found.kind == "replay")
        return RunLine::Replay;
    return RunLine::Device;
}
