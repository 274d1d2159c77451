#include "Simulator.h"

#include "ByteEscapes.h"
#include "Registration.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace zentu::sim {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t MaxControlLine = 64 * 1024;
constexpr int TrickleMs = 100;

// What a bad cable or a confused device puts on a line: NUL, 0xFF, a lone CR,
// a lone LF, a clear-screen and a window-title escape, and a line that starts
// like an answer but is none. Ends with its line ended.
constexpr std::string_view Garbage = "\0\xff\r\x1b[2J\n\x1b]0;title\a\r\n@9x OK\r\n"sv;

// What a device might report, ASCII or Windows-1252, at most 46 characters.
constexpr std::array<const char *, 7> DemoEvents = {
    "Ring",
    "Chamada recebida 5551234",
    "Linha ocupada",
    "Tom de discagem",
    "Chamada encerrada",
    "Liga\xe7\xe3o perdida",
    "Nivel de sinal baixo",
};

TimerQueue::Clock::time_point after(int ms)
{
    return TimerQueue::Clock::now() + std::chrono::milliseconds(ms);
}

// Babble and trickle are plain letters: never a line end, never a '!' or '@'
// that could start an event or an answer.
char letter(std::size_t index)
{
    return char('a' + index % 26);
}

} // namespace

Simulator::Simulator(Options options, std::unique_ptr<Replay> replay)
    : options_(std::move(options)), model_(options_.firmware), log_(STDERR_FILENO),
      replay_(std::move(replay))
{
}

void Simulator::log(std::string_view text)
{
    log_.write(text);
}

Simulator::~Simulator()
{
    shutDown();
}

int Simulator::run()
{
    // Signals arrive as reads in the loop, never as work in a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP); // its terminal closed: end as cleanly
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signalFd_.reset(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd_) {
        log(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }
    // A reader of stdout that went away must not kill us before we unregister.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (plug(error) != PlugResult::Plugged) {
        log(error);
        return 1;
    }
    reply("ready " + options_.port + " " + pty_.slavePath());
    if (options_.demoSeconds > 0)
        timers_.schedule(after(options_.demoSeconds * 1000), TimerGroup::Demo,
                         [this] { demoEvent(); });

    while (running_) {
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        const int watchIndex = replay_ && lineWatch_.fd() >= 0 ? int(count++) : -1;
        if (watchIndex >= 0)
            fds[watchIndex] = {lineWatch_.fd(), POLLIN, 0};
        const int lineIndex = pty_.isOpen() ? int(count++) : -1;
        if (lineIndex >= 0)
            fds[lineIndex] = {pty_.master(), short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
        const int controlIndex = int(count++);
        fds[controlIndex] = {STDIN_FILENO, POLLIN, 0};
        const int signalIndex = int(count++);
        fds[signalIndex] = {signalFd_.get(), POLLIN, 0};

        if (poll(fds.data(), count, timers_.timeoutMs(TimerQueue::Clock::now())) < 0) {
            if (errno == EINTR)
                continue;
            log(std::string("poll: ") + std::strerror(errno));
            break;
        }
        // Opens and closes before the line: an open came before the first
        // request, and a close reads what the host sent before it.
        if (watchIndex >= 0 && (fds[watchIndex].revents & POLLIN))
            readLineWatch();
        // The line first: a request that arrived before a control line is
        // handled under the faults that were in force when it arrived.
        if (lineIndex >= 0) {
            const short events = fds[lineIndex].revents;
            if (events & POLLOUT)
                flush();
            if (pty_.isOpen() && (events & (POLLIN | POLLHUP | POLLERR)))
                readLine();
        }
        if (fds[signalIndex].revents & POLLIN)
            readSignal();
        if (running_ && (fds[controlIndex].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            readControl();
        if (running_)
            timers_.runDue(TimerQueue::Clock::now());
    }
    shutDown();
    return replay_ && !replay_->followed() ? 3 : 0;
}

Simulator::PlugResult Simulator::plug(std::string &error)
{
    if (!pty_.open(error))
        return PlugResult::Failed;
    RegisterResult registered =
        registerPort(options_.port, pty_.slavePath(), replay_ ? ReplayKind : SimulatorKind);
    if (registered.status != RegisterResult::Registered) {
        pty_.close();
        error = registered.message;
        return registered.status == RegisterResult::Held ? PlugResult::Held : PlugResult::Failed;
    }
    linkPath_ = registered.linkPath;
    if (replay_ && !lineWatch_.watch(pty_.slavePath()))
        log(std::string("replay: opens and closes of the line unseen: ") + std::strerror(errno));
    log("ready " + options_.port + " " + pty_.slavePath() + " (" + linkPath_ + ")");
    return PlugResult::Plugged;
}

void Simulator::unplug()
{
    if (!pty_.isOpen())
        return;
    unregisterPort(linkPath_, pty_.slavePath());
    linkPath_.clear();
    pty_.close();
    // What was on its way down the cable is lost with it.
    timers_.cancel(TimerGroup::Line);
    if (model_.dialling()) {
        log("dial cut off by the unplug");
        model_.cancelDial();
    }
    out_.clear();
    splitter_.reset();
    pendingAnswers_ = 0;
    lineOpen_ = false;
    faults_.cable = {};
    log("unplugged");
}

void Simulator::shutDown()
{
    if (pty_.isOpen()) {
        out_.writeTo(pty_.master()); // last chance for what is queued, without waiting
        unplug();
    }
    running_ = false;
}

void Simulator::readLine()
{
    std::array<char, 4096> bytes;
    ssize_t n = ::read(pty_.master(), bytes.data(), bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // Cannot happen while we hold the slave; if it does, stop polling a dead fd.
        log(std::string("line lost: ") + (n == 0 ? "end of file" : std::strerror(errno)));
        unplug();
        return;
    }
    for (const std::string &line : splitter_.feed({bytes.data(), std::size_t(n)})) {
        log("<- " + escapeBytes(line));
        if (faults_.cable.unplugNext) {
            log("unplug next: the cable goes with this request");
            unplug();
            return;
        }
        if (faults_.muted) {
            log("muted: not answered");
            continue;
        }
        if (faults_.trickle) {
            log("trickling: not answered");
            continue;
        }
        // A device with its buffer full: the request is neither carried out nor answered.
        if (pendingAnswers_ >= MaxDelayedAnswers) {
            log("delay: " + std::to_string(pendingAnswers_) + " answers held, not answered");
            continue;
        }
        if (replay_) {
            Replay::Heard heard = replay_->request(line, TimerQueue::Clock::now());
            playReplay(std::move(heard.actions));
            if (heard.verdict == Replay::Verdict::Stop)
                return shutDown();
            if (!pty_.isOpen())
                return; // the trace unplugged the line
            if (heard.verdict == Replay::Verdict::Mute)
                log("replay: diverged, not answered");
            if (heard.verdict != Replay::Verdict::Model)
                continue;
        }
        DeviceModel::Reply reply = model_.handle(line);
        if (!reply.answer)
            log(reply.note);
        else
            answer(*reply.answer, reply.dialStarted);
    }
}

void Simulator::readControl()
{
    std::array<char, 4096> bytes;
    ssize_t n = ::read(STDIN_FILENO, bytes.data(), bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        log(n == 0 ? "end of control input"
                   : std::string("control input: ") + std::strerror(errno));
        shutDown();
        return;
    }
    for (char c : std::string_view(bytes.data(), std::size_t(n))) {
        if (c != '\n') {
            if (control_.size() < MaxControlLine)
                control_.push_back(c);
            else
                controlTooLong_ = true;
            continue;
        }
        if (controlTooLong_)
            reply("error line too long");
        else
            takeControlLine(control_);
        control_.clear();
        controlTooLong_ = false;
        if (!running_)
            return;
    }
}

void Simulator::readSignal()
{
    signalfd_siginfo info{};
    if (::read(signalFd_.get(), &info, sizeof info) != sizeof info)
        return;
    log(std::string("ending on SIG") + sigabbrev_np(int(info.ssi_signo)));
    shutDown();
}

void Simulator::takeControlLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos)
        return; // a stray Enter, or blanks alone, is no command
    log("control: " + escapeBytes(line));
    ParsedControl parsed = parseControl(line);
    if (!parsed.control) {
        reply("error " + parsed.error);
        return;
    }
    carryOut(*parsed.control);
}

void Simulator::carryOut(const Control &control)
{
    if (needsLine(control.kind) && !pty_.isOpen())
        return reply("error unplugged");
    bool queued = true; // whatever a control sends goes out whole or not at all
    switch (control.kind) {
    case ControlKind::Event:
        queued = sendLine("!" + control.text);
        break;
    case ControlKind::Hook:
        model_.setOnHook(control.on);
        break;
    case ControlKind::Mute:
        faults_.muted = control.on;
        break;
    case ControlKind::Delay:
        faults_.delayMs = control.number;
        break;
    case ControlKind::Chatter:
        faults_.chatter = control.on;
        faults_.chatterCount = 0;
        break;
    case ControlKind::Send:
        queued = sendBytes(control.text, "(raw) " + escapeBytes(control.text));
        break;
    case ControlKind::Trickle:
        faults_.trickle = control.on;
        if (faults_.trickle)
            trickleNext(++faults_.trickleRun);
        else
            ++faults_.trickleRun;
        break;
    case ControlKind::Garbage:
        queued = sendBytes(Garbage, "(garbage) " + escapeBytes(Garbage));
        if (queued)
            lineOpen_ = false;
        break;
    case ControlKind::Babble: {
        const auto count = std::size_t(control.number);
        const std::string shown = "(babble) " + std::to_string(count) + " letters, no line end";
        // Refused before it is made: a count past the room would cost its size in memory.
        if (count > out_.room()) {
            log("output full (" + std::to_string(out_.size()) +
                " bytes waiting), refused: " + shown);
            queued = false;
            break;
        }
        std::string bytes(count, '\0');
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = letter(i);
        queued = sendBytes(bytes, shown);
        if (queued)
            lineOpen_ = true;
        break;
    }
    case ControlKind::Flood: {
        std::string bytes = lineOpen_ ? "\r\n" : "";
        for (int i = 1; i <= control.number && bytes.size() <= out_.room(); ++i)
            bytes += "!flood " + std::to_string(i) + "\r\n";
        // One log line, not one per event: the log must not slow the flood down.
        queued = sendBytes(bytes, "(flood) !flood 1 to !flood " + std::to_string(control.number));
        if (queued)
            lineOpen_ = false;
        break;
    }
    case ControlKind::Unplug:
        unplug();
        break;
    case ControlKind::UnplugNext:
        faults_.cable.unplugNext = true;
        break;
    case ControlKind::Plug: {
        if (pty_.isOpen())
            return reply("error plugged");
        std::string error;
        if (plug(error) != PlugResult::Plugged) {
            log(error);
            return reply("error " + error);
        }
        if (faults_.trickle)
            trickleNext(++faults_.trickleRun); // the fault is still in force on the new line
        return reply("ready " + options_.port + " " + pty_.slavePath());
    }
    case ControlKind::Quit:
        shutDown();
        break;
    case ControlKind::Replay:
        if (!replay_)
            return reply("error not replaying");
        return reply("replay " + replay_->where());
    }
    reply(queued ? "ok" : "error output full");
}

void Simulator::answer(const std::string &line, bool dialStarted)
{
    // The dial follows its late answer, as it follows a prompt one.
    auto send = [this, line, dialStarted] {
        sendAnswer(line);
        if (dialStarted)
            dialNext();
    };
    if (faults_.delayMs == 0 && pendingAnswers_ == 0) {
        send();
        return;
    }
    // Answers keep the order of their requests, as a device's do: a shorter
    // delay set meanwhile never lets an answer overtake a late one.
    const auto due = after(faults_.delayMs);
    lastAnswerDue_ = pendingAnswers_ == 0 ? due : std::max(due, lastAnswerDue_);
    ++pendingAnswers_;
    timers_.schedule(lastAnswerDue_, TimerGroup::Line, [this, send] {
        --pendingAnswers_;
        send();
    });
}

void Simulator::sendAnswer(const std::string &line)
{
    if (faults_.chatter)
        sendLine("!chatter " + std::to_string(++faults_.chatterCount));
    sendLine(line);
}

bool Simulator::sendLine(const std::string &line)
{
    // A line left unended is ended first, so that this one arrives whole.
    const std::string start = lineOpen_ ? "\r\n" : "";
    if (!sendBytes(start + line + "\r\n", escapeBytes(start + line)))
        return false;
    lineOpen_ = false;
    return true;
}

bool Simulator::sendBytes(std::string_view bytes, std::string_view shown)
{
    if (!pty_.isOpen()) {
        log("unplugged, not sent: " + std::string(shown));
        return false;
    }
    if (!out_.append(bytes)) {
        log("output full (" + std::to_string(out_.size()) +
            " bytes waiting), dropped: " + std::string(shown));
        return false;
    }
    log("-> " + std::string(shown));
    flush();
    return true;
}

void Simulator::flush()
{
    if (int error = out_.writeTo(pty_.master()); error != 0) {
        // Kept, it would be retried on every pass of the loop.
        log(std::string("write: ") + std::strerror(error) + ", dropped " +
            std::to_string(out_.size()) + " bytes");
        out_.clear();
    }
}

void Simulator::dialNext()
{
    DeviceModel::DialStep step = model_.dialStep();
    if (step.done) {
        if (!step.event.empty())
            sendLine(step.event);
        return;
    }
    if (step.waitMs > 0)
        log(std::string("dial: ") + step.dialled + " (pause " + std::to_string(step.waitMs) +
            " ms)");
    else
        log(std::string("dial: ") + step.dialled);
    timers_.schedule(after(step.waitMs), TimerGroup::Line, [this] { dialNext(); });
}

void Simulator::trickleNext(unsigned run)
{
    // Stopped, restarted, or the cable is out (plug starts a new run).
    if (run != faults_.trickleRun || !pty_.isOpen())
        return;
    const char byte = letter(faults_.trickled++);
    if (sendBytes({&byte, 1}, std::string("(trickle) ") + byte))
        lineOpen_ = true;
    timers_.schedule(after(TrickleMs), TimerGroup::Line, [this, run] { trickleNext(run); });
}

void Simulator::demoEvent()
{
    const char *text = DemoEvents[demoIndex_++ % DemoEvents.size()];
    if (pty_.isOpen())
        sendLine(std::string("!") + text);
    timers_.schedule(after(options_.demoSeconds * 1000), TimerGroup::Demo, [this] { demoEvent(); });
}

void Simulator::reply(const std::string &text)
{
    std::string line = text + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nobody reads our answers any more; the line still works
        rest.remove_prefix(std::size_t(n));
    }
}

void Simulator::readLineWatch()
{
    for (LineWatch::Change change : lineWatch_.take()) {
        const auto now = TimerQueue::Clock::now();
        if (change == LineWatch::Change::Opened) {
            log("replay: the host opened the line");
            playReplay(replay_->opened(now));
            continue;
        }
        if (pty_.isOpen())
            readLine();
        // The simulator's own hold on the line closes with an unplug.
        if (pty_.isOpen()) {
            log("replay: the host closed the line");
            playReplay(replay_->closed(now));
        }
    }
}

void Simulator::playReplay(std::vector<Replay::Action> actions)
{
    for (const Replay::Action &action : actions) {
        switch (action.kind) {
        case Replay::Action::Kind::Send:
            sendLine(action.text);
            break;
        case Replay::Action::Kind::Unplug:
            log("replay: the line was recorded dead here");
            unplug();
            break;
        case Replay::Action::Kind::Plug: {
            std::string error;
            if (!pty_.isOpen() && plug(error) != PlugResult::Plugged)
                log("replay: plug: " + error);
            break;
        }
        case Replay::Action::Kind::Say:
            log("replay: " + action.text);
            reply(action.text);
            break;
        }
    }
    scheduleReplay();
}

void Simulator::scheduleReplay()
{
    const std::optional<TimerQueue::Clock::time_point> due = replay_->nextDue();
    const unsigned run = ++replayWake_;
    if (due)
        timers_.schedule(*due, TimerGroup::Replay, [this, run] {
            if (run == replayWake_)
                playReplay(replay_->due(TimerQueue::Clock::now()));
        });
}

} // namespace zentu::sim
