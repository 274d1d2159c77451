/*
 * Runs the whole life of one forked worker: opens its port through the library, runs the script's
 * steps for each repetition, and sends the runner one JSON-line Record per event on recordFd. That
 * is Opened or OpenFailed first, one Step per performed step, and End last. perform maps a step's
 * operation to a library call and turns the call's return into an Outcome. A stop signal only sets
 * stopRequested; waits are cut into short slices so the run ends soon after. Both paths through
 * runWorker call finalize before returning.
 */
#include "Worker.h"

#include "LibraryText.h"
#include "Record.h"

#include "Zentu.h"

#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

// Set by the signal handler, and by send when the runner is gone. Checked between steps and inside
// every wait.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// How often waitEvent asks: getEvent returns at once when nothing is pending.
constexpr auto EventPoll = std::chrono::milliseconds(10);
constexpr int32_t EventLineWaitMs = 100;

using Clock = std::chrono::steady_clock;

// Sleeps until deadline in short slices, so a stop is not held up. False when stopped.
bool sleepUntil(Clock::time_point deadline)
{
    // For example, with 35 ms left it sleeps 10, 10, 10 and 5 ms, checking for a stop before each
    // slice.
    while (!stopRequested) {
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, EventPoll));
    }
    return false;
}

// Loops over partial writes and retries EINTR. A zero or failed write means the runner is gone, so
// stopRequested is set and the worker winds down through closeCom and finalize.
void send(int fd, const Record &record)
{
    const QByteArray line = toJsonLine(record);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            stopRequested = 1; // the runner is gone: nobody to run for
            return;
        }
        done += n;
    }
}

QString truth(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

struct Outcome
{
    bool ok = false;
    QString answer;
    QString note;
    bool interrupted = false;
};

Outcome truthStep(const Step &step, bool value)
{
    // ok when the call's result differs from expectFailure. For example, a false return with
    // expectFailure set passes.
    return {value != step.expectFailure, truth(value), {}};
}

Outcome textStep(const Step &step, int32_t length, const char *buffer)
{
    Outcome out;
    // A non-zero length means the call succeeded. A failed call leaves answer null. An expected
    // failure passes only if the call failed. An unexpected failure is noted "failed". Otherwise
    // the expectation judges the text.
    const bool succeeded = length != 0;
    out.answer = succeeded ? fromLibraryText(buffer, ZENTU_TEXT_SIZE) : QString();
    if (step.expectFailure) {
        out.ok = !succeeded;
        if (!out.ok)
            out.note = QStringLiteral("succeeded");
    } else if (!succeeded) {
        out.note = QStringLiteral("failed");
    } else {
        out.ok = step.expectation.holds(out.answer);
    }
    return out;
}

// step.number is the time limit in ms. Events that do not match are collected in skipped. With a
// 500 ms limit and three events that do not match followed by quiet, the step runs about 500 ms
// and fails unless expectFailure is set.
Outcome waitEventStep(const Step &step)
{
    Outcome out;
    QStringList skipped;
    const auto deadline = Clock::now() + std::chrono::milliseconds(step.number);
    bool matched = false;
    char buffer[ZENTU_EVENT_SIZE] = {};
    // Deadline and stop are checked after every event too: a device that
    // never falls quiet must not hold the step past its time.
    for (;;) {
        if (getEvent(buffer, EventLineWaitMs) > 0) {
            const QString event = fromLibraryText(buffer, sizeof buffer);
            if (step.expectation.holds(event)) {
                matched = true;
                out.answer = event;
                break;
            }
            skipped.append(event);
        } else {
            // When no event is pending, it sleeps one poll slice at most, never past the deadline.
            sleepUntil(std::min(deadline, Clock::now() + EventPoll));
        }
        if (stopRequested) {
            // An interrupted outcome makes runOnce send no record for this step.
            out.interrupted = true;
            return out;
        }
        if (Clock::now() >= deadline)
            break;
    }
    out.ok = matched != step.expectFailure;
    if (!skipped.isEmpty())
        out.note = QStringLiteral("skipped: ") + skipped.join(QStringLiteral(" | "));
    else if (!matched && !step.expectFailure)
        out.note = QStringLiteral("no event within %1 ms").arg(step.number);
    return out;
}

Outcome perform(const Step &step)
{
    // Text calls write their answer into this zeroed buffer. step.number carries a level, a mode
    // or milliseconds, and step.text carries bytes.
    char buffer[ZENTU_TEXT_SIZE] = {};
    switch (step.op) {
    case OperationId::CheckConnectionStatus:
        return truthStep(step, checkConnectionStatus());
    case OperationId::IsConnected:
        return truthStep(step, isConnected());
    case OperationId::GetOnHook:
        return truthStep(step, getOnHook());
    case OperationId::GetVersionInfo:
        return textStep(step, getVersionInfo(buffer), buffer);
    case OperationId::GetRXLevel:
        return textStep(step, getRXLevel(buffer), buffer);
    case OperationId::GetRXMode:
        return textStep(step, getRXMode(buffer), buffer);
    case OperationId::GetId:
        return textStep(step, getId(buffer), buffer);
    case OperationId::SetRXLevel:
        return truthStep(step, setRXLevel(step.number));
    case OperationId::SetRXMode:
        return truthStep(step, setRXMode(step.number));
    case OperationId::SetId:
        return truthStep(step, setId(step.text.constData()));
    case OperationId::DialNumber:
        return truthStep(step, dialNumber(step.text.constData()));
    case OperationId::TestCom: {
        // The TestCom command is sent with CR LF appended.
        const QByteArray command = step.text + "\r\n";
        return textStep(step, testCom(buffer, command.constData()), buffer);
    }
    case OperationId::WaitEvent:
        return waitEventStep(step);
    case OperationId::Sleep: {
        Outcome out;
        out.interrupted = !sleepUntil(Clock::now() + std::chrono::milliseconds(step.number));
        out.ok = true;
        return out;
    }
    }
    // An operation not listed gives a default Outcome: not ok and not interrupted.
    return {};
}

void catchStops()
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int number : StopSignals) {
        sigaction(number, &action, nullptr);
        sigaddset(&stops, number);
    }
    // The runner blocks these signals across fork, so one that arrived meanwhile is delivered
    // here, to requestStop.
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    // A write to a runner that is gone fails instead of killing us before finalize.
    std::signal(SIGPIPE, SIG_IGN);
}

// Runs every step once; false when the run should go no further.
bool runOnce(const WorkerPlan &plan, int repetition, bool &failed)
{
    // Returns false on a stop, on an interrupted step, or on a failure when stopOnFailure is set.
    // failed carries across repetitions. ms times only perform.
    for (const Step &step : plan.script.steps) {
        if (stopRequested)
            return false;
        const auto start = Clock::now();
        const Outcome out = perform(step);
        if (out.interrupted)
            return false;
        Record record;
        record.kind = Record::Kind::Step;
        StepRecord &s = record.step;
        s.port = plan.port;
        s.repetition = repetition;
        s.line = step.line;
        s.step = step.source;
        s.ok = out.ok;
        s.answer = out.answer;
        s.expected = step.expected();
        s.note = out.note;
        s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        send(plan.recordFd, record);
        if (!out.ok) {
            failed = true;
            if (plan.stopOnFailure)
                return false;
        }
    }
    return true;
}

} // namespace

int runWorker(const WorkerPlan &plan)
{
    catchStops();
    char error[ZENTU_TEXT_SIZE] = {};
    // A port that exactLibraryText cannot give becomes an empty name, which openCom then gets.
    const QByteArray port = exactLibraryText(plan.port).value_or(QByteArray());
    Record record;
    // A failed open sends OpenFailed and no End; the runner takes OpenFailed as this port's end.
    // The exit code is 3.
    if (openCom(error, port.constData()) != 0) {
        record.kind = Record::Kind::OpenFailed;
        record.error = fromLibraryText(error, sizeof error);
        send(plan.recordFd, record);
        finalize();
        return 3;
    }
    record.kind = Record::Kind::Opened;
    send(plan.recordFd, record);

    bool failed = false;
    // Repetitions count from 1. A repeat below 1 runs no step.
    for (int repetition = 1; repetition <= plan.repeat; ++repetition)
        if (!runOnce(plan, repetition, failed))
            break;

    // The library is closed and finalized before End is sent.
    closeCom();
    finalize();
    Record end;
    end.kind = Record::Kind::End;
    // Also true when the runner vanished, since send sets stopRequested.
    end.interrupted = stopRequested != 0;
    send(plan.recordFd, end);
    // A stop outranks a failure: 130, then 1, else 0.
    return end.interrupted ? 130 : failed ? 1 : 0;
}
