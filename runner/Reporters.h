// The runner's reports, all written by the one parent process from the
// workers' records: TAP, JSON lines, JUnit XML and the terminal's progress.
#pragma once

#include "Record.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QXmlStreamWriter;

#include <cstdio>
#include <memory>

// Text for people (the terminal, JUnit): every control character (C0, DEL, C1)
// as \t \n \r or \xHH, and '\' doubled, so no device text acts on a terminal.
QString shownText(const QString &text);

// What is the same for every port of one invocation.
struct Station
{
    QString station;
    QString operatorName;
    QString script; // its file name
    QString scriptSha256;
    QString runnerVersion;
    QString libraryVersion;
};

class Reporter
{
public:
    virtual ~Reporter() = default;
    virtual void portStarted(const QString &) {}
    // what: "openCom" when the port would not open, "run" when its worker was lost.
    virtual void portFailed(const QString &port, const QString &what, const QString &error) = 0;
    // What the device said of itself once its port opened.
    virtual void unitRead(const QString &, const QString & /*firmware*/,
                          const QString & /*deviceId*/)
    {
    }
    virtual void step(const StepRecord &step) = 0;
    // How the port's run ended; reason says why one was aborted.
    virtual void runEnded(const QString &, RunStatus, const QString & /*reason*/) {}
    virtual void portEnded(const QString &) {}
    virtual void finished(bool interrupted) = 0;
};

class TapReporter : public Reporter
{
public:
    explicit TapReporter(std::FILE *out);
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;
    void finished(bool interrupted) override;

private:
    void point(bool ok, const QString &description, const QList<QPair<QString, QString>> &yaml);
    std::FILE *out_;
    int count_ = 0;
};

class JsonReporter : public Reporter
{
public:
    explicit JsonReporter(std::FILE *out) : out_(out) {}
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;
    void finished(bool) override {}

private:
    std::FILE *out_;
};

// Written at the end: a regular file replaced whole, a FIFO or a device in
// place. Ports keep their command-line order; each port's suite names its unit
// and station in its properties. serials: the labels' serial numbers, by port.
class JUnitReporter : public Reporter
{
public:
    JUnitReporter(const QString &path, const QStringList &ports, const Station &station = {},
                  const QMap<QString, QString> &serials = {});
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void unitRead(const QString &port, const QString &firmware, const QString &deviceId) override;
    void step(const StepRecord &step) override;
    void finished(bool interrupted) override;
    // Empty unless the file could not be written.
    QString error() const { return error_; }

private:
    struct Suite
    {
        QList<StepRecord> steps;
        QString failedWhat, failedError;
        QString firmware, deviceId;
    };
    struct Counts
    {
        int tests = 0, failures = 0, errors = 0;
        double ms = 0;
        Counts &operator+=(const Counts &o)
        {
            tests += o.tests;
            failures += o.failures;
            errors += o.errors;
            ms += o.ms;
            return *this;
        }
    };
    static Counts counts(const Suite &suite);
    static void writeCounts(QXmlStreamWriter &xml, const Counts &counts);
    void writeProperties(QXmlStreamWriter &xml, const QString &port, const Suite &suite) const;
    QByteArray document() const;
    QString path_;
    QStringList ports_;
    Station station_;
    QMap<QString, QString> serials_;
    QMap<QString, Suite> suites_;
    QString error_;
};

// A live line per port, redrawn in place, and a table of what failed at the end.
class TerminalReporter : public Reporter
{
public:
    TerminalReporter(std::FILE *out, const QStringList &ports);
    void portStarted(const QString &port) override;
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;
    void portEnded(const QString &port) override;
    void finished(bool interrupted) override;

private:
    struct Progress
    {
        QString state = QStringLiteral("waiting");
        int steps = 0;
        int failed = 0;
        int errors = 0;
        QString last;
    };
    QString fitted(const QString &line) const;
    void redraw(const QString &port);
    std::FILE *out_;
    QStringList ports_;
    QMap<QString, Progress> progress_;
    QList<StepRecord> failures_;
    int width_ = 4;
};

// Hands every report to each of its reporters.
class Reporters : public Reporter
{
public:
    void add(std::unique_ptr<Reporter> reporter) { all_.push_back(std::move(reporter)); }
    void portStarted(const QString &port) override;
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void unitRead(const QString &port, const QString &firmware, const QString &deviceId) override;
    void step(const StepRecord &step) override;
    void runEnded(const QString &port, RunStatus status, const QString &reason) override;
    void portEnded(const QString &port) override;
    void finished(bool interrupted) override;

private:
    std::vector<std::unique_ptr<Reporter>> all_;
};
