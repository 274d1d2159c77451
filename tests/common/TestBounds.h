#pragma once

#include <QtGlobal>

// The library's answer deadline (docs/protocol.md): a call that waits on the
// device gives up this long after it began.
constexpr qint64 AnswerDeadlineMs = 250;

// How long a test lets one library call or click take: far above the answer
// deadline, so a loaded machine does not fail it, and far below a call that hangs.
constexpr qint64 CallBoundMs = 2000;
