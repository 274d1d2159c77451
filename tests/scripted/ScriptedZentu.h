// A scripted stand-in for libZentu.so: the same seventeen extern "C"
// functions of Zentu.h, linked in its place, so that a test decides what each
// call answers and sees every call that was made.
//
// Each call, in order:
//   1. is recorded (function, its inputs, the calling thread);
//   2. takes the next Step queued for that function, or the function's
//      default when the queue is empty (set with setDefault; otherwise
//      result 0 / false and nothing written);
//   3. runs the step's `during` callback, if any, with no lock held;
//   4. writes the step's text into the out-buffer, if the step has one;
//   5. throws when the step says so, else returns the step's result.
//
// Buffers: the text is cut to the documented capacity (ZENTU_TEXT_SIZE, or
// ZENTU_EVENT_SIZE for getEvent) and NUL-terminated, and the last byte of
// that capacity is always written too, so a caller whose buffer is shorter
// overflows it (AddressSanitizer reports it). A NULL buffer or text argument is
// recorded in faults() and nothing is written.
//
// All functions are safe to call from any thread; calls are recorded in the
// order they entered.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace scripted {

enum class Raise {
    Nothing,
    WithMessage,    // throws std::runtime_error(message)
    WithoutMessage, // throws an int: a failure that carries no message
};

struct Step
{
    int32_t result = 0;             // truth functions: non-zero is true
    std::optional<QByteArray> text; // Windows-1252 bytes to write, even when result says failure
    Raise raise = Raise::Nothing;
    QByteArray message;           // for Raise::WithMessage
    std::function<void()> during; // runs inside the call, e.g. to look at the caller meanwhile
};

// Shorthands for the common steps.
Step returns(int32_t result);
Step returns(int32_t result, const QByteArray &text);
Step raises(const QByteArray &message);
Step raisesWithoutMessage();

struct Call
{
    QByteArray function;
    QList<QByteArray> arguments; // inputs only, as received; integers as decimal text
    std::thread::id thread;

    // "openCom(COM6)", "testCom(AT\r\n)": inputs decoded from Windows-1252,
    // control characters escaped.
    QString text() const;
};

// Forgets every queued step, default, recorded call and fault.
void reset();

// Queues step for the next call of function ("openCom", "getEvent", ...).
void script(const char *function, const Step &step);
// What function does while its queue is empty.
void setDefault(const char *function, const Step &step);

QList<Call> calls();
// Call::text() of every call, in order.
QStringList callLog();
// Contract breaches seen: NULL buffers or texts, steps for unknown functions.
QStringList faults();

} // namespace scripted
