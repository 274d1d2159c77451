/*
 * Provides scripted versions of the seventeen extern "C" functions named in Functions, so that
 * tests decide each call's outcome and can inspect the calls afterwards. Each function passes
 * through enter, which, under one process-wide mutex, records the name, arguments and thread, then
 * takes the next queued Step for that name or else its default. finish then runs the step's
 * callback, fills the caller's buffer, throws if the step says so, and returns the result. Tests
 * set up steps with script and setDefault, read back calls, callLog and faults, and call reset
 * between cases.
 */
#include "ScriptedZentu.h"

#include "Zentu.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace scripted {
namespace {

// The only names script and setDefault accept; an unknown name is still stored but is also added
// to faults.
const char *const Functions[] = {
    "openSetupDialog", "openCom",   "closeCom",   "isConnected", "checkConnectionStatus",
    "getVersionInfo",  "getOnHook", "getRXLevel", "setRXLevel",  "getRXMode",
    "setRXMode",       "getId",     "setId",      "dialNumber",  "testCom",
    "getEvent",        "finalize",
};

bool isFunction(const char *name)
{
    return std::any_of(std::begin(Functions), std::end(Functions),
                       [name](const char *f) { return std::strcmp(f, name) == 0; });
}

// All shared state sits behind one mutex; queues hold one-shot steps per function, defaults are
// reused whenever a queue is empty, and a function with neither gets a default-constructed Step.
struct State
{
    std::mutex mutex;
    QHash<QByteArray, QList<Step>> queues;
    QHash<QByteArray, Step> defaults;
    QList<Call> calls;
    QStringList faults;
};

State &state()
{
    // A function-local static, built on first use; C++ makes that first construction thread-safe.
    static State s;
    return s;
}

// A NULL text is listed as a fault and logged as "<NULL>", so the call still appears in the log.
QByteArray textArgument(const char *function, const char *text, QStringList &faults)
{
    if (text)
        return QByteArray(text);
    faults << QStringLiteral("%1: NULL text").arg(QLatin1String(function));
    return QByteArrayLiteral("<NULL>");
}

// Records the call and takes its step.
Step enter(const char *function, QList<QByteArray> arguments, const char *text = nullptr,
           bool hasText = false, char *buffer = nullptr, bool hasBuffer = false)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    // The text goes before any other arguments, so openCom with port "COM3" is logged as
    // openCom(COM3).
    if (hasText)
        arguments.prepend(textArgument(function, text, s.faults));
    if (hasBuffer && !buffer)
        s.faults << QStringLiteral("%1: NULL buffer").arg(QLatin1String(function));
    // The call is recorded before its step is taken, so calls whose step throws still appear in
    // the log.
    s.calls.append({function, arguments, std::this_thread::get_id()});
    QList<Step> &queue = s.queues[function];
    // Queued steps are used once each, in order; the default is used again on every later call.
    if (!queue.isEmpty())
        return queue.takeFirst();
    return s.defaults.value(function);
}

int32_t finish(const Step &step, char *buffer = nullptr, std::size_t capacity = 0)
{
    // The lock taken in enter has already been released, so during may call scripted functions or
    // script more steps without deadlock.
    if (step.during)
        step.during();
    if (buffer) {
        if (step.text) {
            // At most capacity - 1 bytes are copied before the terminator; with capacity 8 and a
            // 10-byte text, 7 bytes plus NUL are written.
            const std::size_t n = std::min<std::size_t>(step.text->size(), capacity - 1);
            std::memcpy(buffer, step.text->constData(), n);
            buffer[n] = '\0';
        }
        // The last byte is set to NUL even when the step has no text; otherwise the buffer is left
        // as the caller passed it.
        buffer[capacity - 1] = '\0';
    }
    // The exception is thrown only after during has run and the buffer has been written.
    switch (step.raise) {
    case Raise::Nothing:
        break;
    case Raise::WithMessage:
        throw std::runtime_error(step.message.toStdString());
    case Raise::WithoutMessage:
        throw 42;
    }
    return step.result;
}

int32_t withBuffer(const char *function, char *buffer, std::size_t capacity,
                   QList<QByteArray> arguments = {}, const char *text = nullptr,
                   bool hasText = false)
{
    const Step step = enter(function, std::move(arguments), text, hasText, buffer, true);
    return finish(step, buffer, capacity);
}

zentu_bool truth(const char *function, QList<QByteArray> arguments = {}, const char *text = nullptr,
                 bool hasText = false)
{
    // Used by functions without an output buffer; the step's int32 result is converted to
    // zentu_bool.
    return zentu_bool(finish(enter(function, std::move(arguments), text, hasText)));
}

QString escaped(const QByteArray &bytes)
{
    QString out;
    // Bytes are decoded as Windows-1252, so high bytes show as characters; other control
    // characters become lowercase hex, so ESC becomes \x1b.
    const QString text = QStringDecoder("windows-1252").decode(bytes);
    for (const QChar c : text) {
        if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (c.unicode() < 32 || c.unicode() == 127)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

Step returns(int32_t result)
{
    // The text-less form leaves the caller's buffer untouched apart from its final NUL.
    return Step{result, std::nullopt, Raise::Nothing, {}, {}};
}

Step returns(int32_t result, const QByteArray &text)
{
    return Step{result, text, Raise::Nothing, {}, {}};
}

Step raises(const QByteArray &message)
{
    // Both raising steps carry result 0, which is never returned because finish throws first.
    return Step{0, std::nullopt, Raise::WithMessage, message, {}};
}

Step raisesWithoutMessage()
{
    return Step{0, std::nullopt, Raise::WithoutMessage, {}, {}};
}

QString Call::text() const
{
    QStringList parts;
    for (const QByteArray &argument : arguments)
        parts << escaped(argument);
    // For example, setRXLevel(5) is rendered as "setRXLevel(5)".
    return QStringLiteral("%1(%2)").arg(QLatin1String(function), parts.join(QLatin1String(", ")));
}

void reset()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.queues.clear();
    s.defaults.clear();
    s.calls.clear();
    s.faults.clear();
}

void script(const char *function, const Step &step)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    // The unknown name is still queued, so the fault is the only sign of the mistake.
    if (!isFunction(function))
        s.faults << QStringLiteral("script: unknown function %1").arg(QLatin1String(function));
    s.queues[function].append(step);
}

void setDefault(const char *function, const Step &step)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!isFunction(function))
        s.faults << QStringLiteral("setDefault: unknown function %1").arg(QLatin1String(function));
    s.defaults[function] = step;
}

// Returns a copy taken under the lock, so callers can read it while other threads keep calling.
QList<Call> calls()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

QStringList callLog()
{
    QStringList log;
    // Formatting happens on the copy from calls(), after the lock has been released.
    for (const Call &call : calls())
        log << call.text();
    return log;
}

QStringList faults()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.faults;
}

} // namespace scripted

// The seventeen functions ------------------------------------------------------

using namespace scripted;

extern "C" {

int32_t openSetupDialog(char *buffer)
{
    return withBuffer("openSetupDialog", buffer, ZENTU_TEXT_SIZE);
}

int32_t openCom(char *buffer, const char *port)
{
    // The port is logged as the first argument; a NULL port is a fault.
    return withBuffer("openCom", buffer, ZENTU_TEXT_SIZE, {}, port, true);
}

zentu_bool closeCom(void)
{
    return truth("closeCom");
}

zentu_bool isConnected(void)
{
    return truth("isConnected");
}

zentu_bool checkConnectionStatus(void)
{
    return truth("checkConnectionStatus");
}

int32_t getVersionInfo(char *buffer)
{
    return withBuffer("getVersionInfo", buffer, ZENTU_TEXT_SIZE);
}

zentu_bool getOnHook(void)
{
    return truth("getOnHook");
}

int32_t getRXLevel(char *buffer)
{
    return withBuffer("getRXLevel", buffer, ZENTU_TEXT_SIZE);
}

zentu_bool setRXLevel(int32_t level)
{
    return truth("setRXLevel", {QByteArray::number(level)});
}

int32_t getRXMode(char *buffer)
{
    return withBuffer("getRXMode", buffer, ZENTU_TEXT_SIZE);
}

zentu_bool setRXMode(int32_t mode)
{
    return truth("setRXMode", {QByteArray::number(mode)});
}

int32_t getId(char *buffer)
{
    return withBuffer("getId", buffer, ZENTU_TEXT_SIZE);
}

zentu_bool setId(const char *id)
{
    return truth("setId", {}, id, true);
}

zentu_bool dialNumber(const char *number)
{
    return truth("dialNumber", {}, number, true);
}

int32_t testCom(char *buffer, const char *command)
{
    return withBuffer("testCom", buffer, ZENTU_TEXT_SIZE, {}, command, true);
}

int32_t getEvent(char *buffer, int32_t wait)
{
    // The wait value is logged as decimal text, and the buffer uses the event size instead of the
    // text size.
    return withBuffer("getEvent", buffer, ZENTU_EVENT_SIZE, {QByteArray::number(wait)});
}

void finalize(void)
{
    // finalize is recorded and can throw, but its result is discarded.
    finish(enter("finalize", {}));
}

} // extern "C"
