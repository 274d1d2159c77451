// A line trace read back, one entry at a time: what a replay plays. Streams
// the file through a fixed buffer, so a trace of any size costs the same
// memory, and says where a damaged, truncated or foreign file goes wrong.
#pragma once

#include "FileDescriptor.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zentu::sim {

struct TraceStep
{
    enum class Kind {
        Open,       // the host opened the line; text: its path
        Request,    // sent by the host; tag and text: "COMMAND[ argument]"
        Answer,     // the answer the request waited for; tag and text: "OK ..." or "ERR ...",
                    // as the library took it (control bytes dropped)
        LateAnswer, // an answer nobody waited for; tag and text as for Answer
        Event,      // text: the line as it came, "!" included
        Other,      // any other line received; text: its bytes
        Timeout,    // the request got no answer in time, or was not sent
        Dead,       // the line died under the host
        Close,      // the host closed the line
        Stopped,    // the trace reached its size limit: nothing was recorded after it
    };
    Kind kind = Kind::Open;
    std::size_t line = 0; // in the file, from 1
    long long micros = 0; // since its open
    std::string tag;      // the recorded tag's digits
    std::string text;
};

class TraceReader
{
public:
    // False, with error() saying why, when the file cannot be read.
    bool open(const std::string &path);

    // The next step, or none: at the end of the trace (error() empty) or at
    // the first line that is no entry, or out of place (error() is
    // "PATH:LINE: why"). Notes that play nothing are steps too.
    std::optional<TraceStep> next();

    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }
    std::size_t line() const { return line_; }

private:
    std::optional<std::string> readLine();
    std::optional<TraceStep> parse(std::string_view entry);
    std::optional<TraceStep> received(char mark, const std::string &text, TraceStep step);
    std::optional<TraceStep> fail(const std::string &why);

    FileDescriptor file_;
    std::string path_;
    std::string error_;
    std::array<char, 65536> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::size_t line_ = 0;

    // What may come next, so that a trace out of order is refused.
    bool inOpen_ = false;
    bool awaiting_ = false; // a request waits for its answer
    std::string awaitedTag_;
    bool dead_ = false;
    bool stopped_ = false;
    long long lastMicros_ = 0;
};

} // namespace zentu::sim
