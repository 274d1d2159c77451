// The line as the library saw it, appended to the file ZENTU_TRACE names:
// one entry a line, "<microseconds since the open> <mark> <text>" in the
// words of TraceFormat.h; line bytes escaped by escapeBytes, so a trace
// reads back exactly, and each received line marked by what the library
// took it for. Whatever
// the file, tracing never blocks, stops or kills the host: the worst a trace
// can do is lose entries or stop.
#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zentu {

// Opens path for a trace, or returns none: created 0600 when missing; a
// regular file (with no second hard link), FIFO or character device owned by
// this user or root; never through a symbolic link another user could have
// planted (one is followed
// only when it and its directory are this user's or root's and nobody else
// can write that directory, as for /dev/stderr). Never blocks: a FIFO
// nobody reads is none.
FileDescriptor openTraceFile(const char *path);

class LineTrace
{
public:
    // Null when ZENTU_TRACE is unset or empty, or its file cannot be opened
    // or is refused (see openTraceFile): the library then traces nothing and
    // pays for nothing.
    static std::unique_ptr<LineTrace> fromEnvironment();
    // file: a regular file opened to append, or a FIFO or terminal opened
    // non-blocking.
    explicit LineTrace(FileDescriptor file);

    void sent(std::string_view bytes);
    // Bytes as read, in any cut; awaitedTag is the tag a request waits for (0: none).
    void received(std::string_view bytes, int awaitedTag);
    void note(std::string_view text);

private:
    // True when shown is the awaited answer.
    bool line(std::string_view shown, int awaitedTag);
    void entry(char mark, std::string_view text);
    bool deliver(const std::string &record);

    FileDescriptor file_;
    bool regular_ = false; // else a stream: what would block is dropped
    std::chrono::steady_clock::time_point start_;
    std::string pending_;           // what is shown of a received line whose end has not come
    std::size_t shownControls_ = 0; // control bytes in it
    bool stopped_ = false;
};

} // namespace zentu
