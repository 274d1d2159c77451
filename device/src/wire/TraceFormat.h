// The line trace's words, for the library that writes it and the replay that
// reads it back: an entry is "<microseconds> <mark> <text>", text escaped by
// escapeBytes (docs/protocol.md, "Line trace").
#pragma once

#include "LineSplitter.h"

#include <climits>
#include <cstddef>
#include <string_view>

namespace zentu::trace {

// The marks.
constexpr char Sent = '>';     // a whole request frame, line ends included
constexpr char Answer = '<';   // the answer the request waits for, as the library took it
constexpr char Event = '!';    // an event the library took
constexpr char Received = '?'; // any other line received: taken for nothing
constexpr char Note = '#';

// The notes: a prefix and what follows it, or the whole text.
constexpr std::string_view Open = "open "; // the line's path
constexpr std::string_view Close = "close";
constexpr std::string_view NoAnswer = "timeout: no answer @"; // the request's tag
constexpr std::string_view NotSent = "timeout: request not sent";
constexpr std::string_view LateAnswer = "late answer dropped: "; // the answer's line
constexpr std::string_view LineDead = "line dead";
constexpr std::string_view Stopped = "trace stopped: "; // why, then nothing more
constexpr std::string_view SizeLimitReached = "trace stopped: size limit of 16 MiB reached";

// A regular file that would grow past this many bytes gets the note above
// and nothing more.
constexpr std::size_t SizeLimit = 16 * 1024 * 1024;

// A received line is shown with at most this many of its bytes that a line
// keeps, and as many control bytes: enough to hold every line the library
// takes, and to show that a longer one was too long to take.
constexpr std::size_t MaxShown = 2 * LineSplitter::MaxLine;

// The longest entry the library writes: an open's path of PATH_MAX bytes,
// each escaped as \xHH, and its head.
constexpr std::size_t MaxEntry = 64 + 4 * PATH_MAX;
static_assert(MaxEntry > 64 + 4 * 2 * MaxShown + LateAnswer.size());

} // namespace zentu::trace
