// The line as the library saw it, appended to the file ZENTU_TRACE names:
// one entry a line, "<microseconds since the open> <mark> <text>", marks
// '>' sent, '<' answer, '!' event, '?' any other line, '#' a note.
#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zentu {

// Control bytes and backslashes as \r \n \t \\ \xHH; the rest as it is.
std::string escapeTraceText(std::string_view text);

class LineTrace
{
public:
    // Past this many bytes of one open's trace it says so and writes no more.
    static constexpr std::size_t SizeLimit = 16 * 1024 * 1024;

    // Null when ZENTU_TRACE is unset or empty, or its file cannot be opened:
    // the library then traces nothing and pays for nothing.
    static std::unique_ptr<LineTrace> fromEnvironment();
    explicit LineTrace(FileDescriptor file);

    void sent(std::string_view bytes);
    // Bytes as read, in any cut; awaitedTag is the tag a request waits for (0: none).
    void received(std::string_view bytes, int awaitedTag);
    void note(std::string_view text);

private:
    void line(std::string_view raw, int awaitedTag);
    void entry(char mark, std::string_view text);

    FileDescriptor file_;
    std::chrono::steady_clock::time_point start_;
    std::string pending_; // a received line whose end has not come
    std::size_t written_ = 0;
    bool stopped_ = false;
};

} // namespace zentu
