// JUnit XML: a suite a port, a case a step.
#pragma once

#include "model/RunListener.h"
#include "model/Station.h"
#include "model/StepRecord.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QXmlStreamWriter;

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
