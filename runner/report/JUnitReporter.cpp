/*
 * Gathers each port's steps, its port failure and its unit's details as the run reports them, and
 * writes everything as one JUnit XML document when the run finishes. step, portFailed and runEnded
 * only fill suites_, keyed by port, and nothing is written before finished. document walks ports_
 * in their given order and looks each one up in suites_. A port with no events still gets an empty
 * suite, and events for a port not in ports_ are kept but never written. The totals on testsuites
 * and on each testsuite come from the same counts, so they agree.
 */
#include "JUnitReporter.h"

#include "model/OutputFile.h"
#include "model/ShownText.h"
#include "model/UnitRun.h"

#include <QXmlStreamWriter>

#include <utility>

namespace {

QString seconds(double ms)
{
    // Turns milliseconds into the seconds that JUnit's time attribute takes, fixed to six places:
    // 1234.5 ms gives "1.234500".
    return QString::number(ms / 1000.0, 'f', 6);
}

QString caseName(const StepRecord &s)
{
    QString name = QString::number(s.line) + ": " + shownText(s.step);
    if (s.repetition > 1)
        name += QStringLiteral(" #%1").arg(s.repetition);
    return name;
}

QString failureText(const StepRecord &s)
{
    // The unit from shownUnit follows the answer directly, with no space added here. The note line
    // is added only when there is a note.
    QString text = "expected: " + shownText(s.expected) + "\nanswer: " + shownText(s.answer) +
                   shownText(s.shownUnit());
    if (!s.note.isEmpty())
        text += "\nnote: " + shownText(s.note);
    return text;
}

} // namespace

JUnitReporter::JUnitReporter(const QString &path, const QStringList &ports, const Station &station)
    : path_(path), ports_(ports), station_(station)
{
}

void JUnitReporter::runEnded(const UnitRun &run)
{
    // operator[] creates the suite if the port has had no events yet. runEnded fills only the unit
    // fields and leaves steps and failure as they are; a later runEnded for the same port
    // overwrites them.
    Suite &suite = suites_[run.port];
    suite.unit = run.serial();
    suite.line = lineName(run.line);
    suite.firmware = run.firmware;
    suite.deviceId = run.deviceId;
}

void JUnitReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    // A second failure for the same port replaces the first, so a suite holds at most one.
    suites_[port].failedWhat = what;
    suites_[port].failedError = error;
}

void JUnitReporter::step(const StepRecord &step)
{
    // Steps are kept in arrival order, which is the order in which their testcases are written.
    suites_[step.port].steps.append(step);
}

JUnitReporter::Counts JUnitReporter::counts(const Suite &suite)
{
    Counts c;
    // A port failure counts as one test and one error, because document writes it as an extra
    // testcase with time 0. For example, 5 steps with one Fail and one Error, plus a port failure,
    // give tests 6, failures 1 and errors 2.
    c.tests = int(suite.steps.size());
    c.errors = suite.failedWhat.isEmpty() ? 0 : 1;
    c.tests += c.errors;
    for (const StepRecord &s : suite.steps) {
        // Only Fail and Error are counted here; any other outcome adds only to tests and time.
        c.failures += s.outcome == StepOutcome::Fail ? 1 : 0;
        c.errors += s.outcome == StepOutcome::Error ? 1 : 0;
        c.ms += s.ms;
    }
    return c;
}

void JUnitReporter::writeCounts(QXmlStreamWriter &xml, const Counts &c)
{
    xml.writeAttribute("tests", QString::number(c.tests));
    xml.writeAttribute("failures", QString::number(c.failures));
    xml.writeAttribute("errors", QString::number(c.errors));
    xml.writeAttribute("time", seconds(c.ms));
}

// The unit as the results file knows it.
void JUnitReporter::writeProperties(QXmlStreamWriter &xml, const Suite &suite) const
{
    // The station fields are the same in every suite; the unit fields differ from port to port.
    const QList<QPair<const char *, QString>> properties{
        {"unit", suite.unit},
        {"line", suite.line},
        {"firmware", suite.firmware},
        {"device_id", suite.deviceId},
        {"station", station_.station},
        {"operator", station_.operatorName},
        {"script", station_.script},
        {"script_sha256", station_.scriptSha256},
        {"runner_version", station_.runnerVersion},
        {"library_version", station_.libraryVersion},
    };
    bool opened = false;
    for (const auto &[name, value] : properties) {
        if (value.isEmpty())
            continue;
        // std::exchange returns the old value, so the properties element is opened only at the
        // first nonempty value. A suite whose values are all empty gets no properties element at
        // all.
        if (!std::exchange(opened, true))
            xml.writeStartElement("properties");
        xml.writeStartElement("property");
        xml.writeAttribute("name", QLatin1String(name));
        xml.writeAttribute("value", shownText(value));
        xml.writeEndElement();
    }
    // Closes properties only if it was opened, keeping start and end elements paired.
    if (opened)
        xml.writeEndElement();
}

// Every text is shown escaped: XML 1.0 has no form, not even a character
// reference, for most C0 controls.
QByteArray JUnitReporter::document() const
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("testsuites");
    xml.writeAttribute("name", "zentu-run");
    Counts all;
    // value returns a default Suite for a port with no events, which counts as zero.
    for (const QString &port : ports_)
        all += counts(suites_.value(port));
    writeCounts(xml, all);
    for (const QString &port : ports_) {
        // value returns by value; binding it to a const reference keeps the temporary alive for
        // the loop body.
        const Suite &suite = suites_.value(port);
        const QString name = shownText(port);
        const bool broken = !suite.failedWhat.isEmpty();
        xml.writeStartElement("testsuite");
        xml.writeAttribute("name", name);
        writeCounts(xml, counts(suite));
        writeProperties(xml, suite);
        for (const StepRecord &s : suite.steps) {
            xml.writeStartElement("testcase");
            xml.writeAttribute("classname", name);
            xml.writeAttribute("name", caseName(s));
            xml.writeAttribute("time", seconds(s.ms));
            // A passing step is an empty testcase. An Error becomes an error element whose message
            // is the note; any other outcome that is not ok becomes a failure whose message reads
            // "expected X, answer 'Y'" followed by the unit.
            if (!s.ok()) {
                const bool error = s.outcome == StepOutcome::Error;
                xml.writeStartElement(error ? "error" : "failure");
                xml.writeAttribute("message", error ? shownText(s.note)
                                                    : "expected " + shownText(s.expected) +
                                                          ", answer '" + shownText(s.answer) +
                                                          u'\'' + shownText(s.shownUnit()));
                xml.writeAttribute("type", error ? "device" : "expectation");
                xml.writeCharacters(failureText(s));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        // The port failure goes after that port's steps as its own testcase, named by failedWhat.
        if (broken) {
            xml.writeStartElement("testcase");
            xml.writeAttribute("classname", name);
            xml.writeAttribute("name", shownText(suite.failedWhat));
            xml.writeAttribute("time", seconds(0));
            xml.writeStartElement("error");
            xml.writeAttribute("message", shownText(suite.failedError));
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

void JUnitReporter::finished(bool)
{
    // error_ takes what writeOutputFile returns, and error() hands it to the caller. The
    // interrupted flag is ignored, so an interrupted run still writes what was gathered.
    error_ = writeOutputFile(path_, document());
}
