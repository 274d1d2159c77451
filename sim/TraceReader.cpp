/*
 * Reads a trace in two layers: readLine pulls bytes through the fixed buffer and cuts them at each
 * newline, and parse checks each entry's time, mark and escaped text, handing the lines the device
 * sent to received. The fields inOpen_, awaiting_, awaitedTag_, dead_, stopped_ and lastMicros_
 * carry state from one entry to the next, so a step that comes out of order is refused. fail keeps
 * only the first error, and once error_ is set next returns nothing more.
 */
#include "TraceReader.h"

#include "ByteEscapes.h"
#include "LineSplitter.h"
#include "Protocol.h"
#include "Tag.h"
#include "TraceFormat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace zentu::sim {

namespace {

using Kind = TraceStep::Kind;

constexpr long long MaxMicros = 1'000'000'000'000;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool TraceReader::open(const std::string &path)
{
    path_ = path;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file check
    // below then turns such a file away.
    file_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file_) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    // Checked in one reading and played in another: a pipe or a device
    // would not read the same twice.
    struct stat st = {};
    if (fstat(file_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = path + ": not a regular file";
        file_.reset();
        return false;
    }
    return true;
}

std::optional<std::string> TraceReader::readLine()
{
    std::string line;
    // Each pass either refills an empty buffer or moves the bytes up to the next newline into
    // line, so an entry split across two reads is joined here.
    for (;;) {
        if (begin_ == end_) {
            if (eof_)
                break;
            ssize_t n;
            while ((n = ::read(file_.get(), buffer_.data(), buffer_.size())) < 0 &&
                   errno == EINTR) {
            }
            if (n < 0) {
                fail(std::strerror(errno));
                return std::nullopt;
            }
            begin_ = 0;
            end_ = std::size_t(n);
            // A read of zero marks the end; the next pass, finding the buffer empty, leaves the
            // loop with whatever has gathered in line.
            eof_ = n == 0;
            continue;
        }
        const char *start = buffer_.data() + begin_;
        const void *newline = std::memchr(start, '\n', end_ - begin_);
        const std::size_t take =
            newline ? std::size_t(static_cast<const char *>(newline) - start) : end_ - begin_;
        // Checked before appending, so a file with no newline at all costs at most MaxEntry bytes
        // of line, not the whole file; line_ is bumped first so the error names the entry's own
        // line.
        if (line.size() + take > trace::MaxEntry) {
            ++line_;
            fail("line longer than " + std::to_string(trace::MaxEntry) +
                 " bytes: not a trace entry");
            return std::nullopt;
        }
        line.append(start, take);
        begin_ += take;
        if (newline) {
            ++begin_;
            ++line_;
            return line;
        }
    }
    // Bytes after the last newline are an entry cut short; an empty remainder is the normal end of
    // the trace.
    if (!line.empty()) {
        ++line_;
        fail("truncated: the last entry has no line end");
    }
    return std::nullopt;
}

std::optional<TraceStep> TraceReader::fail(const std::string &why)
{
    // Only the first failure is kept, so error() names where reading first went wrong; returning
    // nullopt lets callers write return fail(...).
    if (error_.empty())
        error_ = path_ + ":" + std::to_string(line_) + ": " + why;
    return std::nullopt;
}

std::optional<TraceStep> TraceReader::next()
{
    // Once an error is set, or the file never opened, every further call ends the trace.
    if (!error_.empty() || !file_)
        return std::nullopt;
    std::optional<std::string> entry = readLine();
    if (!entry) {
        // line_ still at 0 means readLine found no entry at all: a file with no bytes.
        if (error_.empty() && line_ == 0)
            error_ = path_ + ": empty, not a trace";
        return std::nullopt;
    }
    // A Stopped note ends the recording, so any entry after it is refused, while the end of the
    // file right after it is a clean end.
    if (stopped_)
        return fail("an entry after the trace stopped");
    return parse(*entry);
}

std::optional<TraceStep> TraceReader::parse(std::string_view entry)
{
    // "<microseconds> <mark> <text>"
    TraceStep step;
    step.line = line_;
    const char *first = entry.data();
    const char *last = entry.data() + entry.size();
    // from_chars accepts a leading '-', so the isDigit check on the first byte is what refuses a
    // negative time; after the digits at least three bytes must follow, a space, the one-byte mark
    // and a space, or the entry is refused.
    const auto [afterTime, error] = std::from_chars(first, last, step.micros);
    if (error != std::errc{} || afterTime == first || !isDigit(*first) || last - afterTime < 3 ||
        afterTime[0] != ' ' || afterTime[2] != ' ')
        return fail("not a trace entry (expected '<microseconds> <mark> <text>')");
    // Eleven days from an open; a time past that is no library's.
    if (step.micros > MaxMicros)
        return fail("a time past " + std::to_string(MaxMicros) + " microseconds");
    const char mark = afterTime[1];
    // The check runs over the entry as written, before unescaping, so a raw tab or CR in the file
    // is refused.
    for (const char *c = afterTime; c != last; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            return fail("control byte in an entry");
    const std::optional<std::string> text =
        unescapeBytes({afterTime + 3, std::size_t(last - afterTime - 3)});
    if (!text)
        return fail("bad escape");

    // Only an open note may start the trace or follow a close or a dead line; it also escapes the
    // backwards-time check, since each open restarts its own clock.
    const bool opening = mark == trace::Note && startsWith(*text, trace::Open);
    if (!inOpen_ && !opening)
        return fail(line_ == 1 ? "not a trace: it starts with no open"
                               : "an entry with no open before it");
    // Times count from their open, so within one open they may only stay equal or grow.
    if (!opening && step.micros < lastMicros_)
        return fail("time runs backwards");
    lastMicros_ = step.micros;
    if (dead_ && !opening)
        return fail("an entry after the line died, before the next open");

    switch (mark) {
    case trace::Sent: {
        // The whole frame: CR LF, then "@TAG COMMAND[ argument]", CR LF.
        std::string_view frame = *text;
        // The size check keeps the leading and trailing CR LF from being the same two bytes: a
        // text of just "\r\n" both starts and ends with them.
        if (!startsWith(frame, "\r\n") || frame.size() < 4 ||
            frame.substr(frame.size() - 2) != "\r\n")
            return fail("a request that is not a whole frame");
        const std::optional<TaggedLine> request = splitTag(frame.substr(2, frame.size() - 4));
        if (!request || request->rest.empty())
            return fail("a request with no tag or command");
        step.kind = Kind::Request;
        step.tag = request->tag;
        step.text = request->rest;
        // A request opens a wait for its tag; the matching Answer in received closes it, and a
        // Timeout note or a new open drops it. A second request replaces the tag awaited.
        awaiting_ = true;
        awaitedTag_ = step.tag;
        return step;
    }
    case trace::Answer:
    case trace::Event:
    case trace::Received:
        return received(mark, *text, std::move(step));
    case trace::Note:
        break;
    default:
        return fail(std::string("unknown mark '") + mark + "'");
    }

    if (opening) {
        step.kind = Kind::Open;
        step.text = text->substr(trace::Open.size());
        inOpen_ = true;
        awaiting_ = false;
        dead_ = false;
        lastMicros_ = step.micros;
    } else if (*text == trace::Close) {
        step.kind = Kind::Close;
        inOpen_ = false;
    } else if (startsWith(*text, trace::NoAnswer) || *text == trace::NotSent) {
        step.kind = Kind::Timeout;
        awaiting_ = false;
    } else if (startsWith(*text, trace::LateAnswer)) {
        // A late answer is vetted as a received line, passed under the Note mark, which received
        // turns into LateAnswer.
        return received(trace::Note, text->substr(trace::LateAnswer.size()), std::move(step));
    } else if (*text == trace::LineDead) {
        // Dead also closes the open: until the next open, any other entry is refused.
        step.kind = Kind::Dead;
        dead_ = true;
        inOpen_ = false;
    } else if (startsWith(*text, trace::Stopped)) {
        step.kind = Kind::Stopped;
        stopped_ = true;
    } else {
        return fail("unknown note '" + escapeBytes(*text) + "'");
    }
    return step;
}

// A received line, read as the library read it when it marked the line: its
// control bytes dropped, too long a line taken for nothing.
std::optional<TraceStep> TraceReader::received(char mark, const std::string &text, TraceStep step)
{
    // A line lineOf does not take is refused when it holds a CR or LF; otherwise, if it has any
    // byte that is not a control byte, it counts as too long, and only the Received mark may carry
    // it.
    const std::optional<std::string> taken = LineSplitter::lineOf(text);
    if (!taken && text.find_first_of("\r\n") != std::string::npos)
        return fail("a line end inside a received line");
    const bool tooLong = !taken && std::any_of(text.begin(), text.end(), [](char c) {
        return !hasControlByte(std::string_view(&c, 1));
    });
    if (tooLong && mark != trace::Received)
        return fail("a line longer than the library takes, marked as taken");
    const Incoming incoming = taken ? parseLine(*taken) : Incoming{};
    const bool answer = std::holds_alternative<Answer>(incoming);
    const bool event = std::holds_alternative<Event>(incoming);
    switch (mark) {
    case trace::Answer:
        if (!answer)
            return fail("an answer with no tag");
        step.kind = Kind::Answer;
        break;
    case trace::Note: // a late answer
        if (!answer)
            return fail("a late answer with no tag");
        step.kind = Kind::LateAnswer;
        break;
    case trace::Event:
        if (!event)
            return fail("an event that does not start with '!'");
        step.kind = Kind::Event;
        step.text = text;
        return step;
    default:
        // The library marks a line it takes by what it took it for.
        if (answer || event)
            return fail("a line the library takes, marked as taken for nothing");
        step.kind = Kind::Other;
        step.text = text;
        return step;
    }
    // Reached only by the two answer marks, after parseLine read the taken line as an Answer; tag
    // and rest come from splitTag on that same line.
    const std::optional<TaggedLine> tagged = splitTag(*taken);
    step.tag = tagged->tag;
    step.text = tagged->rest;
    // A late answer needs no wait, but an Answer must carry the tag the last request left waiting,
    // and it ends that wait, so a second answer with the same tag is refused.
    if (step.kind == Kind::Answer) {
        if (!awaiting_ || step.tag != awaitedTag_)
            return fail("an answer to no request waiting for it");
        awaiting_ = false;
    }
    return step;
}

} // namespace zentu::sim
