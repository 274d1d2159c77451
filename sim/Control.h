// The control input: one line from standard input, parsed with no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu::sim {

// Everything the control input can ask for: the device's own acts (event,
// hook, quit) and the line's faults (mute, delay, chatter, send, unplug, plug,
// trickle, garbage, babble, flood). A new fault is one more entry here, its
// mark in needsLine, and one more case in Simulator::carryOut.
enum class ControlKind {
    Event,      // text: sent as the event "!text", in Windows-1252
    Hook,       // on: set on hook, else off hook
    Mute,       // on: requests go unanswered
    Delay,      // number: every answer goes out this many ms late, 0 for none
    Chatter,    // on: an event "!chatter N" just before every answer
    Send,       // text: raw bytes written onto the line, escapes decoded
    Trickle,    // on: requests go unanswered; a letter every 100 ms, never a line end
    Garbage,    // a fixed mix of bytes that no receiver may take for an answer
    Babble,     // number: that many letters with no line end
    Flood,      // number: the events "!flood 1" to "!flood N", back to back
    Unplug,     // the cable is pulled: the pseudo-terminal is gone
    UnplugNext, // the next request pulls the cable instead of being answered
    Plug,       // a new pseudo-terminal under the same name
    Quit,
    Replay, // asks where a replay stands
};

// Whether a control acts on the line, and is refused while it is unplugged.
// No default: a new kind must say.
constexpr bool needsLine(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Event:
    case ControlKind::Send:
    case ControlKind::Garbage:
    case ControlKind::Babble:
    case ControlKind::Flood:
    case ControlKind::Unplug:
    case ControlKind::UnplugNext:
        return true;
    case ControlKind::Hook:
    case ControlKind::Mute:
    case ControlKind::Delay:
    case ControlKind::Chatter:
    case ControlKind::Trickle:
    case ControlKind::Plug:
    case ControlKind::Quit:
    case ControlKind::Replay:
        return false;
    }
    return false;
}

struct Control
{
    ControlKind kind = ControlKind::Quit;
    bool on = false;
    int number = 0;
    std::string text;
};

// Either a control or the reason for "error <reason>".
struct ParsedControl
{
    std::optional<Control> control;
    std::string error;
};

ParsedControl parseControl(std::string_view line);

} // namespace zentu::sim
