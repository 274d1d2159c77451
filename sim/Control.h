// The control input: one line from standard input, parsed with no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu::sim {

// Everything the control input can ask for: the device's own acts (event,
// hook, quit) and the line's faults (mute, delay, chatter, send, unplug, plug).
// A new fault is one more entry here and one more case in Simulator::carryOut.
enum class ControlKind {
    Event,   // text: sent as the event "!text"
    Hook,    // on: set on hook, else off hook
    Mute,    // on: requests go unanswered
    Delay,   // number: every answer goes out this many ms late, 0 for none
    Chatter, // on: an event "!chatter N" just before every answer
    Send,    // text: raw bytes written onto the line, escapes decoded
    Unplug,  // the cable is pulled: the pseudo-terminal is gone
    Plug,    // a new pseudo-terminal under the same name
    Quit,
};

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
