// The runner's reports, written by the front end as the engine tells it the
// run: TAP, JSON lines, JUnit XML and the terminal's progress.
#pragma once

#include "RunListener.h"
#include "ShownText.h"
#include "Station.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QXmlStreamWriter;

// One JSON object a step, as --json writes it and the tests read it back.
QJsonObject toJson(const StepRecord &step);

#include <cstdio>
#include <string>
#include <string_view>

class TapReporter : public RunListener
{
public:
    explicit TapReporter(std::FILE *out);
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;
    void finished(bool interrupted) override;

private:
    // A test point's first lines, up to its YAML block's keys.
    void open(bool ok);
    void key(const char *name, QStringView quoted);
    void key(const char *name, std::string_view plain);
    void write();
    std::FILE *out_;
    int count_ = 0;
    std::string point_; // the point being written, its room kept between points
};

class JsonReporter : public RunListener
{
public:
    explicit JsonReporter(std::FILE *out) : out_(out) {}
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;

private:
    std::FILE *out_;
};

// Written at the end: a regular file replaced whole, a FIFO or a device in
// place. Ports keep their command-line order; each port's suite names its unit
// and station in its properties.
class JUnitReporter : public RunListener
{
public:
    JUnitReporter(const QString &path, const QStringList &ports, const Station &station = {});
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;
    void runEnded(const UnitRun &run) override;
    void finished(bool interrupted) override;
    // Empty unless the file could not be written.
    QString error() const { return error_; }

private:
    struct Suite
    {
        QList<StepRecord> steps;
        QString failedWhat, failedError;
        QString unit, line, firmware, deviceId;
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
    void writeProperties(QXmlStreamWriter &xml, const Suite &suite) const;
    QByteArray document() const;
    QString path_;
    QStringList ports_;
    Station station_;
    QMap<QString, Suite> suites_;
    QString error_;
};

// A live line per port, redrawn in place, and a table of what failed at the end.
class TerminalReporter : public RunListener
{
public:
    // repeat: how many times each port runs the script.
    TerminalReporter(std::FILE *out, const QStringList &ports, int repeat = 1);
    void portStarted(const UnitRun &run) override;
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void step(const StepRecord &step) override;
    void runEnded(const UnitRun &run) override;
    void finished(bool interrupted) override;

private:
    struct Progress
    {
        QString state = QStringLiteral("waiting");
        int steps = 0;
        int failed = 0;
        int errors = 0;
        int repetition = 1;
        QString last;
    };
    QString fitted(const QString &line) const;
    void redraw(const QString &port);
    std::FILE *out_;
    QStringList ports_;
    int repeat_;
    QMap<QString, Progress> progress_;
    QList<StepRecord> failures_;
    int complete_ = 0; // runs that went to their end
    int width_ = 4;
};
