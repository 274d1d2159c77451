/*
 * Draws one progress line per port on the terminal and rewrites each line in place as its run
 * starts, steps and ends; at the finish it prints a summary or a table of failures. The
 * constructor prints every port's line once, so the cursor rests below the last one. redraw climbs
 * back up from there by the port's position in ports_, so the lines depend on that order staying
 * fixed. Failed steps, and ports that would not run, collect in failures_ for the final table,
 * while complete_ counts the runs that reached their end.
 */
#include "TerminalReporter.h"

#include "ReportOutput.h"
#include "model/ShownText.h"
#include "model/UnitRun.h"

#include <sys/ioctl.h>

TerminalReporter::TerminalReporter(std::FILE *out, const QStringList &ports, int repeat)
    : out_(out), ports_(ports), repeat_(repeat)
{
    // The name column is as wide as the widest shown port, and never narrower than the 4
    // characters of the table's "port" heading.
    for (const QString &port : ports)
        width_ = std::max(width_, int(shownText(port).size()));
    QString text;
    for (const QString &port : ports) {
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
    // A failed size query, as when out_ is not a terminal, leaves the line whole, and so does a
    // line already narrower than the terminal.
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) != 0 || size.ws_col < 2 ||
        line.size() < size.ws_col)
        return line;
    // At 80 columns a 100-character line becomes 78 characters plus '…', 79 in all, so a cut line
    // never fills the last column.
    return line.left(size.ws_col - 2) + u'…';
}

void TerminalReporter::redraw(const QString &port)
{
    const Progress &p = progress_[port];
    // Lines are counted up from the cursor below the last one: with three ports, the first is 3
    // lines up and the last is 1.
    const int up = int(ports_.size() - ports_.indexOf(port));
    QString line =
        shownText(port).leftJustified(width_) + "  " + p.state.leftJustified(8) + "  " +
        (p.steps == 1 ? QStringLiteral("1 step") : QStringLiteral("%1 steps").arg(p.steps)) +
        QStringLiteral(", %1 failed").arg(p.failed);
    if (p.errors > 0)
        line += QStringLiteral(" (%1 error%2)").arg(p.errors).arg(p.errors == 1 ? "" : "s");
    // Only a running port shows its repetition; once it ends, the line drops it.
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
    Progress &p = progress_[port];
    p.state = resultName(RunResult::Error);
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
    if (!step.ok()) {
        ++p.failed;
        // errors counts only the failures whose outcome is Error, so it is never more than failed.
        p.errors += step.outcome == StepOutcome::Error ? 1 : 0;
        failures_.append(step);
    }
    redraw(step.port);
}

void TerminalReporter::runEnded(const UnitRun &run)
{
    Progress &p = progress_[run.port];
    // Only Complete runs count, so "All steps passed" needs every port to have run to its end, not
    // just no failure.
    complete_ += run.status == RunStatus::Complete ? 1 : 0;
    if (run.status == RunStatus::Interrupted) {
        // Cut short, it passed nothing, whatever its steps so far came to.
        p.state = statusName(run.status);
        p.last.clear();
    } else if (run.status == RunStatus::Refused) {
        // Not tested, so no error, whatever its port's failure said: why stays beside it.
        p.state = resultName(run.result());
    } else if (p.state == u"running") {
        // This branch is reached only while the line still reads running, so a port that
        // portFailed marked as an error keeps that state and its reason.
        switch (const RunResult result = run.result()) {
        case RunResult::Pass:
            p.state = QStringLiteral("passed");
            break;
        case RunResult::Fail:
            p.state = QStringLiteral("FAILED");
            break;
        case RunResult::Error:
        case RunResult::Incomplete:
        case RunResult::Refused:
            p.state = resultName(result);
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
        if (complete_ == ports_.size())
            text += QStringLiteral("All steps passed on %1 port(s).\n").arg(ports_.size());
        else
            text += QStringLiteral("No step failed; %1 of %2 port(s) ran to their end.\n")
                        .arg(complete_)
                        .arg(ports_.size());
    } else {
        const bool repeated = repeat_ > 1;
        // The repetition column appears only when ports repeat, and the header goes through the
        // same row so it lines up either way.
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
        std::stable_sort(byPort.begin(), byPort.end(),
                         [this](const StepRecord &a, const StepRecord &b) {
                             return ports_.indexOf(a.port) < ports_.indexOf(b.port);
                         });
        for (const StepRecord &f : byPort) {
            // The answer is quoted so that an empty one still shows, and the unit follows the
            // closing quote directly.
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
