#include "TapReporter.h"

#include "ReportOutput.h"
#include "model/ShownText.h"
#include "model/StepRecord.h"

#include <charconv>

TapReporter::TapReporter(std::FILE *out) : out_(out)
{
    print(out_, QStringLiteral("TAP version 13\n"));
    std::fflush(out_);
}

// A YAML double-quoted scalar holds only the escapes that Test::Harness's YAML
// reader knows as well: \" \\ \t \n \r \xHH. In a description, '#' would start
// a directive and '\' escapes.
void TapReporter::open(bool ok)
{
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
    appendEscaped(point_, quoted, "\\\"");
    point_ += "\"\n";
}

void TapReporter::key(const char *name, std::string_view plain)
{
    point_ += "  ";
    point_ += name;
    point_ += ": ";
    point_ += plain;
    point_ += '\n';
}

void TapReporter::write()
{
    point_ += "  ...\n";
    std::fwrite(point_.data(), 1, point_.size(), out_);
    std::fflush(out_);
}

void TapReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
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
    const auto end = std::to_chars(ms, ms + sizeof ms, s.ms, std::chars_format::fixed, 3);
    key("ms", std::string_view(ms, size_t(end.ptr - ms)));
    if (s.repetition > 1)
        key("repetition", std::to_string(s.repetition));
    if (!s.note.isEmpty())
        key("note", s.note);
    if (!s.attempts.isEmpty())
        key("attempts", std::to_string(s.attempts.size()));
    write();
}

// A bail-out ends the stream in place of the plan: a plan says the run was
// whole, and a strict reader takes no line after it.
void TapReporter::finished(bool interrupted)
{
    if (interrupted)
        print(out_, QStringLiteral("Bail out! Interrupted\n"));
    else
        print(out_, QStringLiteral("1..%1\n").arg(count_));
    std::fflush(out_);
}
