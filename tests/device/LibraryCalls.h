// Calls into the real library as the end-to-end tests make them: by name,
// with caller buffers of exactly the documented size on the heap, so that
// AddressSanitizer sees a single byte written past one.
#pragma once

#include "Zentu.h"

#include <QByteArray>

#include <cstddef>
#include <memory>

inline const QByteArray NotTty("N\xE3o \xE9 tty");

// A caller's buffer of exactly size bytes, filled with 'x'.
std::unique_ptr<char[]> exactBuffer(std::size_t size);

struct Result
{
    int n = 0;
    QByteArray text; // what the call wrote; empty for calls that write nothing
};

// One library call by name ("getRXLevel", "setId", "getEvent", ...); arg is
// the call's argument as text (the wait for getEvent).
Result call(const QByteArray &op, const QByteArray &arg = {});

// openCom's error text, "" when the port opened.
QByteArray openError(const char *port);

// The next event, polling as the bench does; "" when none came in time.
QByteArray nextEvent(int timeoutMs = 5000);
