#include "Worker.h"

#include "LibraryText.h"
#include "Message.h"

#include "Zentu.h"
#include "model/EngineNote.h"

#include <QMap>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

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
    while (!stopRequested) {
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, EventPoll));
    }
    return false;
}

void send(int fd, const Message &message)
{
    const QByteArray line = encode(message);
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
    StepOutcome outcome = StepOutcome::Fail;
    QString answer;
    QString note;
    bool interrupted = false;
    bool lineDead = false;
    bool noAnswer = false; // the device was silent, the line still there
};

// A refusal and silence look alike through the library: both are a failed
// call. A ping tells them apart; isConnected tells a silent device from a
// line that is gone.
enum class Silence { Refused, NoAnswer, LineDead };

Silence whyFailed()
{
    if (checkConnectionStatus())
        return Silence::Refused;
    return isConnected() ? Silence::NoAnswer : Silence::LineDead;
}

Outcome silent(Silence why, const QString &answer = {})
{
    Outcome out;
    out.outcome = StepOutcome::Error;
    out.answer = answer;
    out.lineDead = why == Silence::LineDead;
    out.noAnswer = !out.lineDead;
    out.note = noteText(out.lineDead ? EngineNote::LineDead : EngineNote::NoAnswer);
    return out;
}

Outcome passOrFail(bool passed, const QString &answer = {}, const QString &note = {})
{
    return {passed ? StepOutcome::Pass : StepOutcome::Fail, answer, note};
}

// isConnected answers for itself; checkConnectionStatus is the ping, so its
// false is a device that did not answer; a false from any other is first
// asked about.
Outcome truthStep(const Step &step, bool value)
{
    if (!value && step.op == OperationId::CheckConnectionStatus && !step.expectFailure)
        return silent(isConnected() ? Silence::NoAnswer : Silence::LineDead, truth(value));
    const bool asksConnection =
        step.op == OperationId::CheckConnectionStatus || step.op == OperationId::IsConnected;
    if (!value && !asksConnection) {
        if (const Silence why = whyFailed(); why != Silence::Refused)
            return silent(why, truth(value));
    }
    Outcome out = passOrFail(value != step.expectFailure, truth(value));
    out.lineDead = step.op == OperationId::IsConnected && !value;
    return out;
}

Outcome textStep(const Step &step, int32_t length, const char *buffer)
{
    if (length == 0) {
        const Silence why = whyFailed();
        if (why != Silence::Refused)
            return silent(why);
        if (step.expectFailure)
            return passOrFail(true);
        Outcome out = silent(why);
        out.note = noteText(EngineNote::Refused);
        out.noAnswer = false;
        return out;
    }
    const QString answer = fromLibraryText(buffer, ZENTU_TEXT_SIZE);
    // The call succeeded whatever the answer says: an error answer is matched
    // as an answer. Joined, never arg()'d: the device's text stays as sent.
    if (step.expectFailure)
        return passOrFail(false, answer,
                          QStringLiteral("the device answered '") + answer +
                              QStringLiteral("'; `== ") + answer +
                              QStringLiteral("` expects that answer"));
    QString note;
    const bool holds = step.expectation.holds(answer, &note);
    return passOrFail(holds, answer, note);
}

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
        } else if (!isConnected()) {
            // No event will come on a line that is gone: say so now.
            return silent(Silence::LineDead);
        } else {
            sleepUntil(std::min(deadline, Clock::now() + EventPoll));
        }
        if (stopRequested) {
            out.interrupted = true;
            return out;
        }
        if (Clock::now() >= deadline)
            break;
    }
    out.outcome = matched != step.expectFailure ? StepOutcome::Pass : StepOutcome::Fail;
    if (!skipped.isEmpty())
        out.note = QStringLiteral("skipped: ") + skipped.join(QStringLiteral(" | "));
    else if (!matched && !step.expectFailure)
        out.note = QStringLiteral("no event within %1 ms").arg(step.number);
    return out;
}

// The engine's end of the socket, and what came on it not yet taken.
struct Link
{
    int fd = -1;
    FrameReader &received;
};

// The engine's frame of that kind (an operator's answer, an admission), as
// long as it takes; nothing when a stop comes first, or the engine is gone
// (or is not ours).
std::optional<Message> awaitFrame(Link &link, Message::Kind kind)
{
    sigset_t stops, open;
    sigemptyset(&stops);
    for (const int number : StopSignals)
        sigaddset(&stops, number);
    char buffer[16384];
    for (;;) {
        if (const auto payload = link.received.next()) {
            std::optional<Message> m = decodeMessage(*payload);
            if (m && m->kind == kind)
                return m;
            break;
        }
        if (link.received.broken())
            break;
        // Stops held from the check until the wait, so none comes unseen between.
        sigprocmask(SIG_BLOCK, &stops, &open);
        if (stopRequested) {
            sigprocmask(SIG_SETMASK, &open, nullptr);
            return std::nullopt;
        }
        pollfd readable = {link.fd, POLLIN, 0};
        const int ready = ::ppoll(&readable, 1, nullptr, &open);
        sigprocmask(SIG_SETMASK, &open, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        const ssize_t n = ::read(link.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        link.received.append(buffer, n);
    }
    stopRequested = 1; // nobody is left to answer
    return std::nullopt;
}

// A prompt's outcome is the operator's pass or fail; an ask's value is
// checked as a device's answer is.
Outcome askOperator(const Step &step, int index, int repetition, Link &link)
{
    Message question;
    question.kind = Message::Kind::Question;
    question.index = index;
    question.repetition = repetition;
    send(link.fd, question);
    const std::optional<Message> answer = awaitFrame(link, Message::Kind::Answer);
    if (!answer) {
        Outcome out;
        out.interrupted = true;
        return out;
    }
    if (step.op == OperationId::Prompt)
        return passOrFail(answer->passed,
                          outcomeName(answer->passed ? StepOutcome::Pass : StepOutcome::Fail));
    QString note;
    const bool holds = step.expectation.holds(answer->answer, &note);
    return passOrFail(holds, answer->answer, note);
}

Outcome perform(const Step &step, int index, int repetition, Link &link)
{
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
        const QByteArray command = step.text + "\r\n";
        return textStep(step, testCom(buffer, command.constData()), buffer);
    }
    case OperationId::WaitEvent:
        return waitEventStep(step);
    case OperationId::Sleep: {
        Outcome out;
        out.interrupted = !sleepUntil(Clock::now() + std::chrono::milliseconds(step.number));
        out.outcome = StepOutcome::Pass;
        return out;
    }
    case OperationId::Prompt:
    case OperationId::Ask:
        return askOperator(step, index, repetition, link);
    }
    return {};
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Two steps in a row that found the device silent: a dead unit, whose
// every further step would wait out its deadline and a ping.
constexpr int SilentStepsToAbort = 2;

// Steps that ask the device nothing neither show it silent nor answering.
bool asksDevice(OperationId op)
{
    return op != OperationId::Sleep && op != OperationId::Prompt && op != OperationId::Ask;
}

struct RunState
{
    bool failed = false;
    int silentInRow = 0;
    RunStatus status = RunStatus::Complete;
    QString reason;
};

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
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    // A write to a runner that is gone fails instead of killing us before finalize.
    std::signal(SIGPIPE, SIG_IGN);
}

// Runs every step once; false when the run should go no further.
bool runOnce(const Script &script, const WorkerPlan &plan, Link &link, int repetition,
             RunState &state)
{
    for (qsizetype index = 0; index < script.steps.size(); ++index) {
        const Step &step = script.steps[index];
        if (stopRequested)
            return false;
        // Aborted where a step would wait on it, the device or the operator,
        // who would judge a unit already lost: a run whose every step ran is
        // complete.
        if (state.silentInRow >= SilentStepsToAbort && !plan.keepGoing &&
            step.op != OperationId::Sleep) {
            state.status = RunStatus::Aborted;
            state.reason = noteText(EngineNote::NoAnswer);
            return false;
        }
        const auto start = Clock::now();
        Message m;
        m.kind = Message::Kind::Step;
        Outcome out;
        // The last attempt stands for the step: its first pass, or its last failure.
        for (int attempt = 1; attempt <= step.attempts; ++attempt) {
            const auto attemptStart = Clock::now();
            out = perform(step, int(index), repetition, link);
            if (out.interrupted)
                return false;
            if (step.attempts > 1)
                m.attempts.append({out.outcome, out.answer, out.note, msSince(attemptStart)});
            if (out.outcome == StepOutcome::Pass || out.lineDead)
                break;
        }
        m.index = int(index);
        m.repetition = repetition;
        m.outcome = out.outcome;
        m.answer = std::move(out.answer);
        m.note = std::move(out.note);
        m.ms = msSince(start);
        send(link.fd, m);
        state.failed = state.failed || out.outcome != StepOutcome::Pass;
        if (out.lineDead) {
            state.status = RunStatus::Aborted;
            state.reason = noteText(EngineNote::LineDead);
            return false;
        }
        if (asksDevice(step.op))
            state.silentInRow = out.noAnswer ? state.silentInRow + 1 : 0;
        if (out.outcome != StepOutcome::Pass && plan.stopOnFailure) {
            state.status = RunStatus::Aborted;
            state.reason = noteText(EngineNote::StoppedAtFirstFailure);
            return false;
        }
    }
    return true;
}

// The library's error texts are Portuguese: kept as they came, with what
// they mean after them.
QString explainedOpenError(const QString &text)
{
    static const QMap<QString, QString> meanings{
        {QStringLiteral("Nome inv."), QStringLiteral("the port's name is not valid")},
        {QStringLiteral("Ausente"), QStringLiteral("no such port")},
        {QStringLiteral("Ocupada"), QStringLiteral("the port is held by another program")},
        {QStringLiteral("Negado"), QStringLiteral("no permission to open the port")},
        {QStringLiteral("Não é tty"), QStringLiteral("the port is not a serial line")},
        {QStringLiteral("Falha cfg"), QStringLiteral("the line would not take its settings")},
        {QStringLiteral("Já aberta"), QStringLiteral("a line is already open")},
        {QStringLiteral("Falha"), QStringLiteral("the port could not be opened")},
    };
    const QString meaning = meanings.value(text);
    return meaning.isEmpty() ? text : text + QStringLiteral(" (") + meaning + u')';
}

// What the unit says of itself, read before the first step and tested by none.
void readUnit(Message &opened)
{
    char buffer[ZENTU_TEXT_SIZE] = {};
    if (getVersionInfo(buffer) > 0)
        opened.firmware = fromLibraryText(buffer, sizeof buffer);
    char id[ZENTU_TEXT_SIZE] = {};
    if (getId(id) != 0)
        opened.deviceId = fromLibraryText(id, sizeof id);
}

} // namespace

int runWorker(const WorkerPlan &plan, const Script &script, int fd, FrameReader &received)
{
    Link link{fd, received};
    catchStops();
    char error[ZENTU_TEXT_SIZE] = {};
    const QByteArray port = exactLibraryText(plan.port).value_or(QByteArray());
    Message opened;
    if (openCom(error, port.constData()) != 0) {
        opened.kind = Message::Kind::OpenFailed;
        opened.error = explainedOpenError(fromLibraryText(error, sizeof error));
        send(fd, opened);
        finalize();
        return 3;
    }
    opened.kind = Message::Kind::Opened;
    readUnit(opened);
    send(fd, opened);

    RunState state;
    // The front end may first look the unit up (has it passed what it must
    // have?): no step runs until it says, and a stop ends the wait.
    std::optional<Message> admission;
    if (plan.awaitAdmission)
        admission = awaitFrame(link, Message::Kind::Admission);
    if (admission && !admission->passed) {
        // Not tested, so neither a failure nor a pass: the records keep it apart.
        state.failed = true;
        state.status = RunStatus::Refused;
        state.reason = admission->reason;
    } else if (admission || !plan.awaitAdmission) {
        for (int repetition = 1; repetition <= plan.repeat; ++repetition)
            if (!runOnce(script, plan, link, repetition, state))
                break;
    }

    closeCom();
    finalize();
    Message end;
    end.kind = Message::Kind::End;
    end.status = stopRequested ? RunStatus::Interrupted : state.status;
    end.reason = stopRequested ? QString() : state.reason;
    send(fd, end);
    return stopRequested ? 130 : state.failed ? 1 : 0;
}
