#include "LineTrace.h"

#include "LineSplitter.h"
#include "Protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <variant>

namespace zentu {

namespace {

// A line the library would discard is still shown, cut to this.
constexpr std::size_t MaxShown = 2 * LineSplitter::MaxLine;

std::string withoutControlBytes(std::string_view raw)
{
    std::string line;
    for (char c : raw)
        if (!hasControlByte(std::string_view(&c, 1)))
            line += c;
    return line;
}

} // namespace

std::string escapeTraceText(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

std::unique_ptr<LineTrace> LineTrace::fromEnvironment()
{
    const char *path = std::getenv("ZENTU_TRACE");
    if (path == nullptr || *path == '\0')
        return nullptr;
    FileDescriptor file(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file)
        return nullptr;
    return std::make_unique<LineTrace>(std::move(file));
}

LineTrace::LineTrace(FileDescriptor file)
    : file_(std::move(file)), start_(std::chrono::steady_clock::now())
{
}

void LineTrace::sent(std::string_view bytes)
{
    entry('>', escapeTraceText(bytes));
}

void LineTrace::received(std::string_view bytes, int awaitedTag)
{
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!pending_.empty())
                line(pending_, awaitedTag);
            pending_.clear();
        } else if (pending_.size() < MaxShown) {
            pending_ += c;
        }
    }
}

void LineTrace::line(std::string_view raw, int awaitedTag)
{
    const Incoming incoming = parseLine(withoutControlBytes(raw));
    const std::string text = escapeTraceText(raw);
    if (std::holds_alternative<Event>(incoming))
        entry('!', text);
    else if (const auto *answer = std::get_if<Answer>(&incoming))
        entry(answer->tag == awaitedTag && awaitedTag != 0 ? '<' : '#',
              answer->tag == awaitedTag && awaitedTag != 0 ? text : "late answer dropped: " + text);
    else
        entry('?', text);
}

void LineTrace::note(std::string_view text)
{
    entry('#', text);
}

void LineTrace::entry(char mark, std::string_view text)
{
    if (stopped_)
        return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    char head[32];
    const int n = std::snprintf(head, sizeof head, "%lld %c ", static_cast<long long>(us), mark);
    std::string record(head, std::size_t(n));
    record += text;
    record += '\n';
    // Room is always kept for the note that says the trace stopped, so the
    // file never grows past the limit, that note included.
    constexpr std::size_t StopNoteRoom = 64;
    if (written_ + record.size() + StopNoteRoom > SizeLimit) {
        stopped_ = true;
        record = std::string(head, std::size_t(n - 2)) +
                 "# trace stopped: size limit of 16 MiB reached\n";
    }
    written_ += record.size();
    // One write an entry, so entries of two processes sharing a file do not mix.
    while (::write(file_.get(), record.data(), record.size()) < 0 && errno == EINTR) {
    }
}

} // namespace zentu
