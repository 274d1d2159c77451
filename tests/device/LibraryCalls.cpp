/*
 * Turns library calls named as text into real C calls for the tests. Every text or event buffer is
 * lent as a LentBuffer with guard bytes behind its declared size. Under AddressSanitizer the guard
 * is poisoned, so a write into it stops the program at once; otherwise the guard is checked after
 * the call, and a damaged guard is fatal. openError, nextEvent and openSimulatedLine are built on
 * call() and openCom. waitsInPoll reads which system call a thread is blocked in.
 */
#include "LibraryCalls.h"

#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/syscall.h>

#if defined(__SANITIZE_ADDRESS__)
// Set under GCC's sanitizer macro or Clang's __has_feature, so both compilers get the poisoned
// guard.
#define ZENTU_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTU_TEST_ASAN 1
#endif
#endif

#ifdef ZENTU_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr char GuardByte = char(0xAA);

// The lent buffer's text, once the guard behind it is known intact.
QByteArray textOf(LentBuffer &buffer)
{
    if (!buffer.guardIntact())
        qFatal("the library wrote past the end of a lent buffer");
    return QByteArray(buffer.get());
}

} // namespace

LentBuffer::LentBuffer(std::size_t size) : size_(size), memory_(new char[size + Guard])
{
    // The lent part starts as 'x' rather than zeros, so it holds no terminated text unless the
    // call writes one.
    std::memset(memory_.get(), 'x', size_);
    std::memset(memory_.get() + size_, GuardByte, Guard);
#ifdef ZENTU_TEST_ASAN
    ASAN_POISON_MEMORY_REGION(memory_.get() + size_, Guard);
#endif
}

LentBuffer::~LentBuffer()
{
#ifdef ZENTU_TEST_ASAN
    // The destructor body runs before memory_ is freed, so the guard is unpoisoned before the
    // array is deleted.
    ASAN_UNPOISON_MEMORY_REGION(memory_.get() + size_, Guard);
#endif
}

bool LentBuffer::guardIntact() const
{
#ifdef ZENTU_TEST_ASAN
    return true; // a write there would have stopped the program already
#else
    const char *guard = memory_.get() + size_;
    return std::all_of(guard, guard + Guard, [](char c) { return c == GuardByte; });
#endif
}

Result call(const QByteArray &op, const QByteArray &arg)
{
    // getEvent lends a buffer of ZENTU_EVENT_SIZE, and arg is its wait time in milliseconds as
    // text: "100" waits up to 100 ms.
    if (op == "getEvent") {
        LentBuffer event(ZENTU_EVENT_SIZE);
        const int n = getEvent(event.get(), arg.toInt());
        return {n, textOf(event)};
    }
    if (op == "isConnected")
        return {isConnected(), {}};
    if (op == "closeCom")
        return {closeCom(), {}};
    if (op == "finalize") {
        finalize();
        return {};
    }
    if (op == "checkConnectionStatus")
        return {checkConnectionStatus(), {}};
    if (op == "getOnHook")
        return {getOnHook(), {}};
    if (op == "setRXLevel")
        return {setRXLevel(arg.toInt()), {}};
    if (op == "setRXMode")
        return {setRXMode(arg.toInt()), {}};
    if (op == "setId")
        return {setId(arg.constData()), {}};
    if (op == "dialNumber")
        return {dialNumber(arg.constData()), {}};

    // Every remaining operation fills a text buffer of ZENTU_TEXT_SIZE. An unknown name is fatal,
    // so a misspelt operation cannot pass silently.
    LentBuffer text(ZENTU_TEXT_SIZE);
    int n = 0;
    if (op == "getVersionInfo")
        n = getVersionInfo(text.get());
    else if (op == "getRXLevel")
        n = getRXLevel(text.get());
    else if (op == "getRXMode")
        n = getRXMode(text.get());
    else if (op == "getId")
        n = getId(text.get());
    else if (op == "openCom")
        n = openCom(text.get(), arg.constData());
    else if (op == "testCom")
        n = testCom(text.get(), arg.constData());
    else
        qFatal("no such call: %s", op.constData());
    return {n, textOf(text)};
}

QByteArray openError(const char *port)
{
    LentBuffer error(ZENTU_TEXT_SIZE);
    const int n = openCom(error.get(), port);
    const QByteArray text = textOf(error);
    // A successful open returns 0 with empty text, so the result is an empty array. When the count
    // and the text length disagree, a fixed non-empty message is returned, which a caller
    // expecting an empty array sees as a failure.
    if (text.size() != n)
        return "result and text disagree";
    return text;
}

QByteArray nextEvent(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The do-while makes at least one getEvent call even when timeoutMs is 0. Each pass waits up
    // to 100 ms inside the library and then 10 ms in the event loop.
    do {
        Result event = call("getEvent", "100");
        if (event.n > 0)
            return event.text;
        QTest::qWait(10);
    } while (!deadline.hasExpired());
    return {};
}

void openSimulatedLine(std::unique_ptr<SimProcess> &sim)
{
    sim = std::make_unique<SimProcess>();
    QVERIFY(sim->start(QStringLiteral("COM6")));
    QCOMPARE(openError("COM6"), QByteArray());
}

void closeSimulatedLine(std::unique_ptr<SimProcess> &sim)
{
    // The library closes the line first; resetting the pointer then stops the simulator through
    // SimProcess's destructor.
    closeCom();
    sim.reset();
}

bool waitsInPoll(pid_t tid)
{
    // The file starts with the number of the system call the thread is blocked in. A running
    // thread shows "running" instead, so the number cannot be read and the function returns false.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(file >> number))
        return false;
#ifdef SYS_poll
    // SYS_poll is checked only where the platform defines it; SYS_ppoll is checked everywhere.
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}
