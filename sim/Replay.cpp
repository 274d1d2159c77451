#include "Replay.h"

#include "ByteEscapes.h"
#include "Tag.h"

namespace zentu::sim {

namespace {

using Kind = TraceStep::Kind;

// Late answers name tags of a few requests back at most.
constexpr std::size_t TagsKept = 64;

std::string_view commandOf(std::string_view request)
{
    return request.substr(0, request.find(' '));
}

} // namespace

std::unique_ptr<Replay> Replay::load(const std::string &path, double speed,
                                     OnDivergence onDivergence, std::string &error)
{
    // Checked whole first, so that a damaged trace plays nothing at all.
    TraceReader check;
    if (!check.open(path)) {
        error = check.error();
        return nullptr;
    }
    while (check.next()) {
    }
    if (!check.error().empty()) {
        error = check.error();
        return nullptr;
    }
    std::unique_ptr<Replay> replay(new Replay(speed, onDivergence));
    if (!replay->reader_.open(path)) {
        error = replay->reader_.error();
        return nullptr;
    }
    std::vector<Action> none;
    replay->advance(none);
    return replay;
}

void Replay::advance(std::vector<Action> &actions)
{
    next_ = reader_.next();
    if (next_)
        return;
    if (!reader_.error().empty()) {
        // Only a file changed since it was checked gets here.
        ++divergences_;
        actions.push_back({Action::Kind::Say, reader_.error()});
        return;
    }
    ended_ = true;
    actions.push_back({Action::Kind::Say, where()});
}

bool Replay::waitsOnHost() const
{
    return !anchored_ || !next_ || next_->kind == Kind::Open || next_->kind == Kind::Request;
}

Replay::Clock::time_point Replay::dueOf(const TraceStep &step) const
{
    const std::chrono::duration<double, std::micro> offset(double(step.micros - anchorMicros_) /
                                                           speed_);
    return anchor_ + std::chrono::duration_cast<Clock::duration>(offset);
}

std::string Replay::hostTag(const std::string &recorded) const
{
    for (auto it = tags_.rbegin(); it != tags_.rend(); ++it)
        if (it->first == recorded)
            return it->second;
    return recorded; // an earlier open's: as stale now as it was then
}

void Replay::play(const TraceStep &step, std::vector<Action> &actions)
{
    switch (step.kind) {
    case Kind::Answer:
        if (dropAnswer_)
            break;
        [[fallthrough]];
    case Kind::LateAnswer:
        actions.push_back({Action::Kind::Send,
                           "@" + hostTag(step.tag) + (step.text.empty() ? "" : " " + step.text)});
        break;
    case Kind::Event:
    case Kind::Other:
        actions.push_back({Action::Kind::Send, step.text});
        break;
    case Kind::Dead:
        actions.push_back({Action::Kind::Unplug, {}});
        anchored_ = false;
        break;
    case Kind::Close:
        anchored_ = false;
        break;
    case Kind::Timeout: // silence, as recorded
    case Kind::Stopped:
    case Kind::Open:
    case Kind::Request:
        break;
    }
}

void Replay::playNext(std::vector<Action> &actions)
{
    const bool dead = next_->kind == Kind::Dead;
    play(*next_, actions);
    advance(actions);
    // The recording's operator plugged the cable back; the host's next open finds it.
    if (dead && next_ && next_->kind == Kind::Open)
        actions.push_back({Action::Kind::Plug, {}});
}

std::vector<Replay::Action> Replay::due(Clock::time_point now)
{
    std::vector<Action> actions;
    while (!waitsOnHost() && dueOf(*next_) <= now)
        playNext(actions);
    return actions;
}

std::optional<Replay::Clock::time_point> Replay::nextDue() const
{
    if (waitsOnHost())
        return std::nullopt;
    return dueOf(*next_);
}

std::vector<Replay::Action> Replay::opened(Clock::time_point now)
{
    std::vector<Action> actions = due(now);
    // What the recorded host read before it closed is no business of a new open.
    while (next_ && next_->kind != Kind::Open && next_->kind != Kind::Request)
        advance(actions);
    if (next_ && next_->kind == Kind::Open) {
        anchored_ = true;
        anchor_ = now;
        anchorMicros_ = next_->micros;
        tags_.clear();
        advance(actions);
        for (Action &action : due(now))
            actions.push_back(std::move(action));
        return actions;
    }
    diverge(next_ ? escapeBytes(next_->text) : "end of trace", "open", actions);
    return actions;
}

std::vector<Replay::Action> Replay::closed(Clock::time_point now)
{
    std::vector<Action> actions = due(now);
    if (!anchored_)
        return actions; // its close has played, or its line died
    // What the recorded host read before its close, this one never reads.
    while (next_ && next_->kind != Kind::Close && next_->kind != Kind::Request &&
           next_->kind != Kind::Open)
        advance(actions);
    if (next_ && next_->kind == Kind::Close) {
        anchored_ = false;
        advance(actions);
        return actions;
    }
    diverge(next_ && next_->kind == Kind::Request ? escapeBytes(next_->text)
            : next_                               ? "close"
                                                  : "end of trace",
            "close", actions);
    return actions;
}

Replay::Heard Replay::request(std::string_view line, Clock::time_point now)
{
    Heard heard;
    const std::optional<TaggedLine> request = splitTag(line);
    if (!request) {
        heard.verdict = Verdict::Model; // ignored by any device; the model logs why
        return heard;
    }
    // An open that came unseen.
    if (!anchored_ && next_ && next_->kind == Kind::Open)
        heard.actions = opened(now);
    // What the line carried before the recorded request comes now, in order.
    bool unplugged = false;
    while (!waitsOnHost() && next_->kind != Kind::Close) {
        unplugged = unplugged || next_->kind == Kind::Dead;
        playNext(heard.actions);
    }
    if (unplugged)
        return heard; // the request went with the cable
    const bool recordedRequest = next_ && next_->kind == Kind::Request;
    if (!recordedRequest || next_->text != request->rest) {
        std::string expected = recordedRequest              ? escapeBytes(next_->text)
                               : !next_                     ? "end of trace"
                               : next_->kind == Kind::Close ? "close"
                                                            : "open";
        heard.verdict = diverge(std::move(expected), escapeBytes(request->rest), heard.actions);
        if (!recordedRequest || heard.verdict == Verdict::Stop)
            return heard;
        // A request of another command (a host asking whether the device is
        // there after a failure) is one more, not the recorded one's stand-in:
        // the recorded request still waits for its turn.
        if (commandOf(next_->text) != commandOf(request->rest))
            return heard;
    }
    // The same command in the recorded one's place, with another value: the
    // trace goes on from there, so a changed value costs one divergence, not
    // the rest of the run. Another request's recorded answer is not its answer.
    dropAnswer_ = heard.verdict != Verdict::Played;
    tags_.emplace_back(next_->tag, request->tag);
    if (tags_.size() > TagsKept)
        tags_.pop_front();
    anchored_ = true;
    anchor_ = now;
    anchorMicros_ = next_->micros;
    advance(heard.actions);
    for (Action &action : due(now))
        heard.actions.push_back(std::move(action));
    return heard;
}

Replay::Verdict Replay::diverge(std::string expected, std::string_view got,
                                std::vector<Action> &actions)
{
    ++divergences_;
    const std::size_t line = next_ ? next_->line : reader_.line();
    actions.push_back({Action::Kind::Say, reader_.path() + ":" + std::to_string(line) +
                                              ": expected " + expected + ", got " +
                                              std::string(got)});
    switch (onDivergence_) {
    case OnDivergence::Model:
        return Verdict::Model;
    case OnDivergence::Mute:
        return Verdict::Mute;
    case OnDivergence::Stop:
        return Verdict::Stop;
    }
    return Verdict::Model;
}

std::string Replay::where() const
{
    const std::string divergences =
        std::to_string(divergences_) + (divergences_ == 1 ? " divergence" : " divergences");
    if (ended_)
        return reader_.path() + ": played to its end, " + divergences;
    return reader_.path() + ":" + std::to_string(next_ ? next_->line : reader_.line()) + ", " +
           divergences;
}

} // namespace zentu::sim
