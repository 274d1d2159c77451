/*
 * Writes test results as they arrive in four forms: TAP version 14 and JSON lines streamed to a
 * FILE, a JUnit XML file written at the end, and a terminal display that redraws one status line
 * per port. Reporters forwards each call, a port started, a port failed, a step, a port ended and
 * finished, to every reporter it holds. The streaming reporters flush after each write so a reader
 * sees results while the run goes on. JUnitReporter and TerminalReporter keep per-port state and
 * write their totals only in finished.
 */
#include "Reporters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace {

void print(std::FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

// A YAML double-quoted scalar; JSON's escapes are YAML's too.
QString yamlQuote(const QString &text)
{
    // The text is wrapped in a one-element JSON array and the brackets are cut off, leaving the
    // quoted, escaped string: a"b gives ["a\"b"], then "a\"b".
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// '#' starts a directive in a TAP description and '\' escapes.
QString tapEscape(QString text)
{
    // Backslashes are doubled first, so the backslash added before each '#' is not doubled again.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('#'), QLatin1String("\\#"));
    // A newline would end the test line early, so it becomes a space.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString seconds(double ms)
{
    // JUnit times are in seconds: 1500 ms gives "1.500000".
    return QString::number(ms / 1000.0, 'f', 6);
}

QString caseName(const StepRecord &s)
{
    // For example "12: read volt", or "12: read volt #2" on the second repetition; the first
    // repetition adds nothing.
    QString name = QStringLiteral("%1: %2").arg(s.line).arg(s.step);
    if (s.repetition > 1)
        name += QStringLiteral(" #%1").arg(s.repetition);
    return name;
}

QString failureText(const StepRecord &s)
{
    // The two-argument arg() fills both at once, so a "%1" inside the expected text is not
    // replaced by the answer.
    QString text = QStringLiteral("expected: %1\nanswer: %2").arg(s.expected, s.answer);
    if (!s.note.isEmpty())
        text += QStringLiteral("\nnote: ") + s.note;
    return text;
}

} // namespace

TapReporter::TapReporter(std::FILE *out) : out_(out)
{
    // The version line must come before any test point, so it is written and flushed at
    // construction.
    print(out_, QStringLiteral("TAP version 14\n"));
    std::fflush(out_);
}

void TapReporter::point(bool ok, const QString &description,
                        const QList<QPair<QString, QString>> &yaml)
{
    // count_ is incremented before use, so points are numbered from 1 and finished can use it as
    // the count in its plan.
    QString text = QStringLiteral("%1 %2 - %3\n  ---\n")
                       .arg(ok ? QStringLiteral("ok") : QStringLiteral("not ok"))
                       .arg(++count_)
                       .arg(tapEscape(description));
    for (const auto &[key, value] : yaml)
        text += QStringLiteral("  %1: %2\n").arg(key, value);
    text += QStringLiteral("  ...\n");
    print(out_, text);
    // Flushed after each point so a reader of a pipe sees it at once.
    std::fflush(out_);
}

void TapReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    // A port that could not start becomes one failing point described by the port and what failed,
    // with the error in its YAML block.
    point(false, QStringLiteral("%1 %2").arg(port, what),
          {{"port", yamlQuote(port)}, {"error", yamlQuote(error)}});
}

void TapReporter::step(const StepRecord &s)
{
    // For example "COM3:12 read volt (run 2)" for a second repetition.
    QString description = QStringLiteral("%1:%2 %3").arg(s.port).arg(s.line).arg(s.step);
    if (s.repetition > 1)
        description += QStringLiteral(" (run %1)").arg(s.repetition);
    QList<QPair<QString, QString>> yaml{
        {"port", yamlQuote(s.port)},     {"line", QString::number(s.line)},
        {"step", yamlQuote(s.step)},     {"expected", yamlQuote(s.expected)},
        {"answer", yamlQuote(s.answer)}, {"ms", QString::number(s.ms, 'f', 3)},
    };
    if (s.repetition > 1)
        yaml.append({"repetition", QString::number(s.repetition)});
    if (!s.note.isEmpty())
        yaml.append({"note", yamlQuote(s.note)});
    point(s.ok, description, yaml);
}

void TapReporter::finished(bool interrupted)
{
    // The plan comes after the points, since the count is known only now; an interrupted run adds
    // a bail-out line after it.
    print(out_, QStringLiteral("1..%1\n").arg(count_));
    if (interrupted)
        print(out_, QStringLiteral("Bail out! Interrupted\n"));
    std::fflush(out_);
}

void JsonReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    // A failed port gets its own shape: ok false, what failed as the step, and the error text.
    const QJsonObject o{{"port", port}, {"ok", false}, {"step", what}, {"error", error}};
    print(out_, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + '\n');
    std::fflush(out_);
}

void JsonReporter::step(const StepRecord &step)
{
    // Reuses the worker's step fields from toJson, without a kind, one compact object a line.
    print(out_,
          QString::fromUtf8(QJsonDocument(toJson(step)).toJson(QJsonDocument::Compact)) + '\n');
    std::fflush(out_);
}

JUnitReporter::JUnitReporter(const QString &path, const QStringList &ports)
    : path_(path), ports_(ports)
{
}

void JUnitReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    // Only kept here; nothing reaches the file until finished runs.
    suites_[port].failedWhat = what;
    suites_[port].failedError = error;
}

void JUnitReporter::step(const StepRecord &step)
{
    suites_[step.port].steps.append(step);
}

void JUnitReporter::finished(bool)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so on any
    // failure the old file stays and error_ holds the reason.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = file.errorString();
        return;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("testsuites");
    xml.writeAttribute("name", "zentu-run");
    // Suites are written in the order of the ports given at construction; a port with no records
    // still gets a suite with zero tests.
    for (const QString &port : ports_) {
        const Suite &suite = suites_[port];
        const bool broken = !suite.failedWhat.isEmpty();
        int failures = 0;
        double ms = 0;
        for (const StepRecord &s : suite.steps) {
            failures += s.ok ? 0 : 1;
            ms += s.ms;
        }
        xml.writeStartElement("testsuite");
        xml.writeAttribute("name", port);
        // A broken port counts as one more test and one error: 5 steps, 2 failing, on a port that
        // failed gives tests 6, failures 2, errors 1.
        xml.writeAttribute("tests", QString::number(suite.steps.size() + (broken ? 1 : 0)));
        xml.writeAttribute("failures", QString::number(failures));
        xml.writeAttribute("errors", QString::number(broken ? 1 : 0));
        xml.writeAttribute("time", seconds(ms));
        for (const StepRecord &s : suite.steps) {
            xml.writeStartElement("testcase");
            xml.writeAttribute("classname", port);
            xml.writeAttribute("name", caseName(s));
            xml.writeAttribute("time", seconds(s.ms));
            if (!s.ok) {
                xml.writeStartElement("failure");
                xml.writeAttribute(
                    "message",
                    QStringLiteral("expected %1, answer '%2'").arg(s.expected, s.answer));
                xml.writeAttribute("type", "expectation");
                xml.writeCharacters(failureText(s));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        // The failed port is written as its own test case carrying an error element, not a
        // failure, with zero time.
        if (broken) {
            xml.writeStartElement("testcase");
            xml.writeAttribute("classname", port);
            xml.writeAttribute("name", suite.failedWhat);
            xml.writeAttribute("time", seconds(0));
            xml.writeStartElement("error");
            xml.writeAttribute("message", suite.failedError);
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    if (!file.commit())
        error_ = file.errorString();
}

TerminalReporter::TerminalReporter(std::FILE *out, const QStringList &ports)
    : out_(out), ports_(ports)
{
    // width_ becomes the longest port name, so every port column lines up.
    for (const QString &port : ports)
        width_ = std::max(width_, int(port.size()));
    QString text;
    for (const QString &port : ports) {
        progress_.insert(port, {});
        // One waiting line per port, in order; the cursor is left just below the last one, which
        // redraw relies on.
        text += QStringLiteral("%1  waiting\n").arg(port, -width_);
    }
    print(out_, text);
    std::fflush(out_);
}

void TerminalReporter::redraw(const QString &port)
{
    const Progress &p = progress_[port];
    // Lines to move up from below the block: with 3 ports, the port at index 0 is 3 lines up and
    // the last port 1 line up. This assumes nothing else was printed to out_ since the block.
    const int up = int(ports_.size() - ports_.indexOf(port));
    QString line = QStringLiteral("%1  %2  %3 steps, %4 failed")
                       .arg(port, -width_)
                       .arg(p.state, -8)
                       .arg(p.steps)
                       .arg(p.failed);
    if (!p.last.isEmpty())
        line += QStringLiteral("  ") + p.last;
    // Up to the port's line, clear it, write, and back down.
    print(out_, QStringLiteral("\x1b[%1A\r\x1b[2K%2\x1b[%1B\r").arg(up).arg(line));
    std::fflush(out_);
}

void TerminalReporter::portStarted(const QString &port)
{
    progress_[port].state = QStringLiteral("running");
    redraw(port);
}

void TerminalReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    Progress &p = progress_[port];
    p.state = QStringLiteral("error");
    p.last = QStringLiteral("%1: %2").arg(what, error);
    StepRecord failure;
    failure.port = port;
    failure.step = what;
    failure.answer = error;
    failures_.append(failure);
    redraw(port);
}

void TerminalReporter::step(const StepRecord &step)
{
    Progress &p = progress_[step.port];
    ++p.steps;
    p.last = QStringLiteral("%1: %2").arg(step.line).arg(step.step);
    if (!step.ok) {
        ++p.failed;
        failures_.append(step);
    }
    redraw(step.port);
}

void TerminalReporter::portEnded(const QString &port)
{
    Progress &p = progress_[port];
    // Only a running port gets passed or FAILED, so a port already marked error keeps that state.
    if (p.state == u"running") {
        p.state = p.failed == 0 ? QStringLiteral("passed") : QStringLiteral("FAILED");
        p.last.clear();
    }
    redraw(port);
}

void TerminalReporter::finished(bool interrupted)
{
    QString text = interrupted ? QStringLiteral("\nInterrupted: the report holds what ran.\n")
                               : QStringLiteral("\n");
    if (failures_.isEmpty()) {
        text += QStringLiteral("All steps passed on %1 port(s).\n").arg(ports_.size());
    } else {
        // Header of the failure table: port left-aligned to width_, line right-aligned in 4, step
        // left-aligned in 32, then the answer.
        text += QStringLiteral("%1  %2  %3  %4\n")
                    .arg(QStringLiteral("port"), -width_)
                    .arg(QStringLiteral("line"), 4)
                    .arg(QStringLiteral("step"), -32)
                    .arg(QStringLiteral("answer (expected)"));
        for (const StepRecord &f : failures_) {
            // For example "'4.1' (5.0) out of range" when an expected value and a note are
            // present.
            QString answer = QStringLiteral("'%1'").arg(f.answer);
            if (!f.expected.isEmpty())
                answer += QStringLiteral(" (%1)").arg(f.expected);
            if (!f.note.isEmpty())
                answer += QStringLiteral(" ") + f.note;
            text += QStringLiteral("%1  %2  %3  %4\n")
                        .arg(f.port, -width_)
                        .arg(f.line == 0 ? QStringLiteral("-") : QString::number(f.line), 4)
                        .arg(f.step, -32)
                        .arg(answer);
        }
    }
    print(out_, text);
    std::fflush(out_);
}

void Reporters::portStarted(const QString &port)
{
    // Each reporter gets the call in the order they were added.
    for (auto &r : all_)
        r->portStarted(port);
}

void Reporters::portFailed(const QString &port, const QString &what, const QString &error)
{
    for (auto &r : all_)
        r->portFailed(port, what, error);
}

void Reporters::step(const StepRecord &step)
{
    for (auto &r : all_)
        r->step(step);
}

void Reporters::portEnded(const QString &port)
{
    for (auto &r : all_)
        r->portEnded(port);
}

void Reporters::finished(bool interrupted)
{
    for (auto &r : all_)
        r->finished(interrupted);
}
