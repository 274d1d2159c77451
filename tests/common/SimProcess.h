// Runs zentu-sim for a test: a private port directory, a registered name,
// and the simulator's control input.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SimProcess
{
public:
    SimProcess();
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts the simulator registered as port and waits for its ready line.
    // ZENTU_PORT_DIR is set in this process too, so the library finds the name.
    bool start(const QString &port = QStringLiteral("COM6"), const QStringList &extraArgs = {});

    // Sends one control line ("event Hello", "mute on", "unplug", ...) and
    // waits until the simulator has carried it out. False on "error ...".
    bool command(const QString &line);

    // Ends the simulator (SIGKILL when kill is true) and waits for it.
    void stop(bool kill = false);

    QString port() const { return port_; }
    QString ttyPath() const { return ttyPath_; }
    QString portDirectory() const { return sharedDir_.isEmpty() ? dir_.path() : sharedDir_; }
    // Registers in dir instead of a private directory, so that several
    // simulators share one port directory. Call before start.
    void sharePortDirectory(const QString &dir) { sharedDir_ = dir; }
    QProcess &process() { return process_; }
    // The line's host end opened raw and non-blocking, as a bare host would:
    // a descriptor the caller closes, or -1.
    int openRawLine() const;
    // The simulator's resident memory (VmRSS), or -1.
    long residentKiB() const;

    static QString executable();

private:
    QString readLine(int timeoutMs = 3000);

    QTemporaryDir dir_;
    QProcess process_;
    QString port_;
    QString ttyPath_;
    QString sharedDir_;
};
