/*
 * Implements four RunListener reports: a TAP 13 stream, JSON lines, a JUnit XML file and a live
 * terminal view. TAP, JSON and terminal write to a stdio stream as events arrive and flush after
 * each write. JUnit keeps everything per port and writes one document in finished. TapReporter
 * builds each test point in point_ through open, then key calls, then write, and its finished must
 * come last to add the plan or a bail-out. TerminalReporter prints one line per port at
 * construction, then rewrites those lines in place by moving the cursor up a counted number of
 * lines.
 */
#include "Reporters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Writes the text as UTF-8 without flushing; each caller flushes when its output is complete.
void print(std::FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

// One JSON line, its controls escaped as the queries' JSON has them.
QString jsonLine(const QJsonObject &object)
{
    return escapedJson(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

QString seconds(double ms)
{
    // Turns milliseconds into JUnit's seconds with six places: 250 ms gives "0.250000".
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
    // The unit follows the answer with no space added here, and the note line appears only when a
    // note exists.
    QString text = "expected: " + shownText(s.expected) + "\nanswer: " + shownText(s.answer) +
                   shownText(s.shownUnit());
    if (!s.note.isEmpty())
        text += "\nnote: " + shownText(s.note);
    return text;
}

// A FIFO or a device node (--junit /dev/stdout) takes the report as it is;
// replacing it with a regular file would cut off its reader, or /dev/null itself.
bool isSpecialFile(const QString &path)
{
    struct stat st;
    // stat follows symlinks. A path that does not exist fails stat and gives false, so a new
    // report path goes through QSaveFile and is created there.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

// No O_CREAT: it exists. A stop signal while it waits for a reader ends the wait.
QString writeInPlace(const QString &path, const QByteArray &bytes)
{
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal. Opening a FIFO
    // blocks until a reader opens its end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    QString error;
    // write may take fewer bytes than asked, so the loop resumes at done until all bytes are out
    // or the first error stops it.
    for (qsizetype done = 0; done < bytes.size() && error.isEmpty();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
        else
            done += n;
    }
    // A write error found earlier takes precedence over one from close, and a close interrupted by
    // a signal is not reported.
    if (::close(fd) != 0 && error.isEmpty() && errno != EINTR)
        error = QString::fromLocal8Bit(std::strerror(errno));
    return error;
}

double rounded(double ms)
{
    // Rounds to microseconds: 3.14159 ms gives 3142 / 1000, which is 3.142.
    return qRound(ms * 1000) / 1000.0;
}

} // namespace

QJsonObject toJson(const StepRecord &step)
{
    QJsonObject o{
        {"port", step.port},      {"repetition", step.repetition},
        {"line", step.line},      {"step", step.step},
        {"ok", step.ok()},        {"outcome", outcomeName(step.outcome)},
        {"answer", step.answer},  {"expected", step.expected},
        {"ms", rounded(step.ms)},
    };
    if (!step.note.isEmpty())
        o.insert("note", step.note);
    // Limits and unit are written only for measured steps, and each only when nonempty.
    if (step.measured) {
        if (!step.low.isEmpty())
            o.insert("low", step.low);
        if (!step.high.isEmpty())
            o.insert("high", step.high);
        if (!step.unit.isEmpty())
            o.insert("unit", step.unit);
    }
    // attempts appears only when there were attempts. Each entry gets its outcome, answer, rounded
    // ms and, if present, its note.
    if (!step.attempts.isEmpty()) {
        QJsonArray attempts;
        for (const AttemptRecord &a : step.attempts) {
            QJsonObject attempt{
                {"outcome", outcomeName(a.outcome)}, {"answer", a.answer}, {"ms", rounded(a.ms)}};
            if (!a.note.isEmpty())
                attempt.insert("note", a.note);
            attempts.append(attempt);
        }
        o.insert("attempts", attempts);
    }
    return o;
}

TapReporter::TapReporter(std::FILE *out) : out_(out)
{
    // The version line must come before any test point; flushing it lets a reader start even
    // before the first step.
    print(out_, QStringLiteral("TAP version 13\n"));
    std::fflush(out_);
}

// A YAML double-quoted scalar holds only the escapes that Test::Harness's YAML
// reader knows as well: \" \\ \t \n \r \xHH. In a description, '#' would start
// a directive and '\' escapes.
void TapReporter::open(bool ok)
{
    // clear keeps point_'s capacity for the next point. count_ is incremented first, so the first
    // point is numbered 1 and the last matches the plan 1..N.
    point_.clear();
    point_ += ok ? "ok " : "not ok ";
    point_ += std::to_string(++count_);
    point_ += " - ";
}

void TapReporter::key(const char *name, QStringView quoted)
{
    point_ += "  ";
    point_ += name;
    point_ += ": \"";
    // The quoted form passes backslash and double quote to appendEscaped, the two characters that
    // would otherwise end or break a double-quoted scalar.
    appendEscaped(point_, quoted, "\\\"");
    point_ += "\"\n";
}

void TapReporter::key(const char *name, std::string_view plain)
{
    point_ += "  ";
    point_ += name;
    point_ += ": ";
    // The plain form is for numbers and outcome words, written unquoted as they stand.
    point_ += plain;
    point_ += '\n';
}

void TapReporter::write()
{
    // "  ..." closes the YAML block that portFailed and step opened with "  ---".
    point_ += "  ...\n";
    std::fwrite(point_.data(), 1, point_.size(), out_);
    std::fflush(out_);
}

void TapReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    // A port failure is a not-ok point described as the port followed by what failed, such as "not
    // ok 4 - <port> <what>", with its error in the YAML block.
    open(false);
    appendEscaped(point_, port, "\\#");
    point_ += ' ';
    appendEscaped(point_, what, "\\#");
    point_ += "\n  ---\n";
    key("port", port);
    key("error", error);
    write();
}

void TapReporter::step(const StepRecord &s)
{
    // The description reads port:line followed by the step, such as "ok 3 - <port>:12 <step> (run
    // 2)"; the run suffix is added only after the first repetition.
    open(s.ok());
    appendEscaped(point_, s.port, "\\#");
    point_ += ':';
    point_ += std::to_string(s.line);
    point_ += ' ';
    appendEscaped(point_, s.step, "\\#");
    if (s.repetition > 1)
        point_ += " (run " + std::to_string(s.repetition) + ')';
    point_ += "\n  ---\n";
    key("port", s.port);
    key("line", std::to_string(s.line));
    key("step", s.step);
    key("outcome", outcomeWord(s.outcome));
    key("expected", s.expected);
    key("answer", s.answer);
    if (s.measured && !s.unit.isEmpty())
        key("unit", s.unit);
    char ms[32];
    // Fixed format with three places, independent of locale: 12.3456 ms becomes "12.346". 32 bytes
    // hold any duration in a realistic range.
    const auto end = std::to_chars(ms, ms + sizeof ms, s.ms, std::chars_format::fixed, 3);
    key("ms", std::string_view(ms, size_t(end.ptr - ms)));
    if (s.repetition > 1)
        key("repetition", std::to_string(s.repetition));
    if (!s.note.isEmpty())
        key("note", s.note);
    // Only the number of attempts is written here, not their details.
    if (!s.attempts.isEmpty())
        key("attempts", std::to_string(s.attempts.size()));
    write();
}

// A bail-out ends the stream in place of the plan: a plan says the run was
// whole, and a strict reader takes no line after it.
void TapReporter::finished(bool interrupted)
{
    // Without an interruption the plan closes the stream with the point count; seven points give
    // "1..7".
    if (interrupted)
        print(out_, QStringLiteral("Bail out! Interrupted\n"));
    else
        print(out_, QStringLiteral("1..%1\n").arg(count_));
    std::fflush(out_);
}

void JsonReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    // A port failure has no step record, so it gets a short object with ok false and the error
    // text.
    print(out_, jsonLine({{"port", port}, {"ok", false}, {"step", what}, {"error", error}}));
    std::fflush(out_);
}

void JsonReporter::step(const StepRecord &step)
{
    print(out_, jsonLine(toJson(step)));
    std::fflush(out_);
}

JUnitReporter::JUnitReporter(const QString &path, const QStringList &ports, const Station &station)
    : path_(path), ports_(ports), station_(station)
{
}

void JUnitReporter::runEnded(const UnitRun &run)
{
    // Creates the suite if needed and sets only the unit's details; a later run of the same port
    // overwrites them.
    Suite &suite = suites_[run.port];
    suite.unit = run.serial();
    suite.line = lineName(run.line);
    suite.firmware = run.firmware;
    suite.deviceId = run.deviceId;
}

void JUnitReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    // A later failure for the same port replaces the earlier one.
    suites_[port].failedWhat = what;
    suites_[port].failedError = error;
}

void JUnitReporter::step(const StepRecord &step)
{
    // Steps keep arrival order, which becomes their testcase order.
    suites_[step.port].steps.append(step);
}

JUnitReporter::Counts JUnitReporter::counts(const Suite &suite)
{
    Counts c;
    c.tests = int(suite.steps.size());
    // A port failure is one extra test and one error, matching the testcase document adds for it.
    // For example, 3 steps with one Fail plus a failure give tests 4, failures 1 and errors 1.
    c.errors = suite.failedWhat.isEmpty() ? 0 : 1;
    c.tests += c.errors;
    for (const StepRecord &s : suite.steps) {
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
        // std::exchange returns the previous value, so properties opens once, at the first
        // nonempty value, and an all-empty suite gets none.
        if (!std::exchange(opened, true))
            xml.writeStartElement("properties");
        xml.writeStartElement("property");
        xml.writeAttribute("name", QLatin1String(name));
        xml.writeAttribute("value", shownText(value));
        xml.writeEndElement();
    }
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
    for (const QString &port : ports_)
        all += counts(suites_.value(port));
    writeCounts(xml, all);
    for (const QString &port : ports_) {
        // value returns a temporary, kept alive by the const reference; a port with no events
        // gives an empty suite.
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
            // An Error becomes an error element with the note as message. Any other outcome that
            // is not ok becomes a failure reading "expected X, answer 'Y'" plus the unit.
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
        // The port failure follows the port's steps as a zero-time testcase named by what failed.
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
    const QByteArray bytes = document();
    // A FIFO or device gets the bytes written straight into it, and the method returns here.
    if (isSpecialFile(path_)) {
        error_ = writeInPlace(path_, bytes);
        return;
    }
    // A regular file is replaced whole, so a reader never sees half a report.
    QSaveFile file(path_);
    // QSaveFile writes a temporary file and commit renames it over the target. If any step fails,
    // the target stays as it was and error_ holds the reason.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        error_ = file.errorString();
}

TerminalReporter::TerminalReporter(std::FILE *out, const QStringList &ports, int repeat)
    : out_(out), ports_(ports), repeat_(repeat)
{
    // width_ starts at 4 so the "port" heading in the final table fits, and grows to the widest
    // shown port name.
    for (const QString &port : ports)
        width_ = std::max(width_, int(shownText(port).size()));
    QString text;
    for (const QString &port : ports) {
        // Every port gets a waiting Progress and one line, in ports_ order. redraw counts back up
        // through these lines, so their order and number must not change.
        progress_.insert(port, {});
        text += fitted(shownText(port).leftJustified(width_) + "  waiting") + u'\n';
    }
    print(out_, text);
    std::fflush(out_);
}

// A line wider than the terminal would wrap, and the redraw would then miss it.
QString TerminalReporter::fitted(const QString &line) const
{
    winsize size = {};
    // If out_ is not a terminal, ioctl fails and the line is returned unchanged; the same happens
    // when the width is under 2 or the line already fits. At 80 columns, a 100-character line
    // becomes 78 characters plus an ellipsis.
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) != 0 || size.ws_col < 2 ||
        line.size() < size.ws_col)
        return line;
    return line.left(size.ws_col - 2) + u'…';
}

void TerminalReporter::redraw(const QString &port)
{
    const Progress &p = progress_[port];
    // The cursor sits below the last port's line, so with 3 ports the first port is 3 lines up and
    // the last is 1.
    const int up = int(ports_.size() - ports_.indexOf(port));
    // The state is padded to 8 so the counts line up across ports; a single step reads "1 step".
    QString line =
        shownText(port).leftJustified(width_) + "  " + p.state.leftJustified(8) + "  " +
        (p.steps == 1 ? QStringLiteral("1 step") : QStringLiteral("%1 steps").arg(p.steps)) +
        QStringLiteral(", %1 failed").arg(p.failed);
    if (p.errors > 0)
        line += QStringLiteral(" (%1 error%2)").arg(p.errors).arg(p.errors == 1 ? "" : "s");
    // The repetition shows only when repeating and only while the port runs.
    if (repeat_ > 1 && p.state == u"running")
        line += QStringLiteral("  repetition %1 of %2").arg(p.repetition).arg(repeat_);
    if (!p.last.isEmpty())
        line += "  " + shownText(p.last);
    // Up to the port's line, clear it, write, and back down.
    print(out_, QStringLiteral("\x1b[%1A\r\x1b[2K").arg(up) + fitted(line) +
                    QStringLiteral("\x1b[%1B\r").arg(up));
    std::fflush(out_);
}

void TerminalReporter::portStarted(const UnitRun &run)
{
    progress_[run.port].state = QStringLiteral("running");
    redraw(run.port);
}

void TerminalReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    // The failure is also stored as a StepRecord, with what failed in step and the error in
    // answer, so that finished lists it in the table with the step failures.
    Progress &p = progress_[port];
    p.state = QStringLiteral("error");
    p.last = what + ": " + error;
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
    p.repetition = step.repetition;
    p.last = QString::number(step.line) + ": " + step.step;
    // Every step that is not ok counts as failed, and errors are the subset that ended in Error.
    if (!step.ok()) {
        ++p.failed;
        p.errors += step.outcome == StepOutcome::Error ? 1 : 0;
        failures_.append(step);
    }
    redraw(step.port);
}

void TerminalReporter::runEnded(const UnitRun &run)
{
    Progress &p = progress_[run.port];
    // Only runs that reached Complete count toward complete_, which finished compares with the
    // port count.
    complete_ += run.status == RunStatus::Complete ? 1 : 0;
    if (run.status == RunStatus::Interrupted) {
        // Cut short, it passed nothing, whatever its steps so far came to.
        p.state = QStringLiteral("interrupted");
        p.last.clear();
    } else if (p.state == u"running") {
        switch (run.result()) {
        case StepOutcome::Pass:
            p.state = QStringLiteral("passed");
            break;
        case StepOutcome::Fail:
            p.state = QStringLiteral("FAILED");
            break;
        case StepOutcome::Error:
            p.state = QStringLiteral("error");
            break;
        }
        p.last.clear();
    }
    redraw(run.port);
}

void TerminalReporter::finished(bool interrupted)
{
    QString text = interrupted ? QStringLiteral("\nInterrupted: the report holds what ran.\n")
                               : QStringLiteral("\n");
    if (failures_.isEmpty()) {
        // With no failures, every port completing gives "All steps passed". Otherwise the count is
        // shown, for example "No step failed; 2 of 3 port(s) ran to their end."
        if (complete_ == ports_.size())
            text += QStringLiteral("All steps passed on %1 port(s).\n").arg(ports_.size());
        else
            text += QStringLiteral("No step failed; %1 of %2 port(s) ran to their end.\n")
                        .arg(complete_)
                        .arg(ports_.size());
    } else {
        const bool repeated = repeat_ > 1;
        // Lays out one table row with fixed column widths; the rep column appears only when each
        // port runs more than once.
        const auto row = [this, repeated](const QString &port, const QString &line,
                                          const QString &repetition, const QString &step,
                                          const QString &answer) {
            return port.leftJustified(width_) + "  " + line.rightJustified(4) + "  " +
                   (repeated ? repetition.rightJustified(3) + "  " : QString()) +
                   step.leftJustified(32) + "  " + answer + u'\n';
        };
        text += row("port", "line", "rep", "step", "answer (expected)");
        // Each port's failures together, in the ports' order, each in its own order.
        QList<StepRecord> byPort = failures_;
        // stable_sort keeps each port's failures in arrival order. A port absent from ports_ has
        // index -1 and sorts first.
        std::stable_sort(byPort.begin(), byPort.end(),
                         [this](const StepRecord &a, const StepRecord &b) {
                             return ports_.indexOf(a.port) < ports_.indexOf(b.port);
                         });
        for (const StepRecord &f : byPort) {
            QString answer = u'\'' + shownText(f.answer) + u'\'' + shownText(f.shownUnit());
            if (!f.expected.isEmpty())
                answer += " (" + shownText(f.expected) + u')';
            if (!f.note.isEmpty())
                answer += u' ' + shownText(f.note);
            const bool step = f.line != 0;
            text += row(shownText(f.port), step ? QString::number(f.line) : QStringLiteral("-"),
                        step ? QString::number(f.repetition) : QStringLiteral("-"),
                        shownText(f.step), answer);
        }
    }
    print(out_, text);
    std::fflush(out_);
}
