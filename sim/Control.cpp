/*
 * Reads one line of the simulator's control commands into a Control: a verb, then everything after
 * the first space as its argument. event converts its text to Windows-1252, and send unescapes its
 * bytes. hook, mute, chatter and trickle take on or off, delay, babble and flood take a whole
 * number, and the remaining verbs take nothing. Each result carries either a Control or the reason
 * the line was refused.
 */
#include "Control.h"

#include "ByteEscapes.h"
#include "Windows1252.h"

#include <charconv>

namespace zentu::sim {

namespace {

ParsedControl refuse(std::string reason)
{
    return {std::nullopt, std::move(reason)};
}

ParsedControl accept(Control control)
{
    return {std::move(control), {}};
}

ParsedControl onOff(ControlKind kind, std::string_view argument)
{
    if (argument == "on")
        return accept({kind, true, 0, {}});
    if (argument == "off")
        return accept({kind, false, 0, {}});
    return refuse("expected on or off");
}

// A whole decimal number from least up, or nothing.
std::optional<int> number(std::string_view argument, int least)
{
    int value = 0;
    // from_chars takes no '+' and no leading blank, and it reports a value outside int as an
    // error. The end check refuses trailing text such as "10ms", and least refuses "-5" for delay.
    auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
    if (argument.empty() || error != std::errc{} || end != argument.data() + argument.size() ||
        value < least)
        return std::nullopt;
    return value;
}

} // namespace

ParsedControl parseControl(std::string_view line)
{
    // Only the first space separates the verb: "hook  on" gives the argument " on", which onOff
    // refuses.
    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const bool hasArgument = space != std::string_view::npos;
    const std::string_view argument = hasArgument ? line.substr(space + 1) : std::string_view{};

    if (verb == "event") {
        // Typed in UTF-8, sent in the device's Windows-1252, as the hosts send theirs.
        auto text = windows1252FromUtf8(argument);
        if (!text)
            return refuse("not Windows-1252");
        return accept({ControlKind::Event, false, 0, std::move(*text)});
    }
    if (verb == "send") {
        auto bytes = unescapeBytes(argument);
        if (!bytes)
            return refuse("bad escape");
        return accept({ControlKind::Send, false, 0, std::move(*bytes)});
    }
    if (verb == "hook")
        return onOff(ControlKind::Hook, argument);
    if (verb == "mute")
        return onOff(ControlKind::Mute, argument);
    if (verb == "chatter")
        return onOff(ControlKind::Chatter, argument);
    if (verb == "trickle")
        return onOff(ControlKind::Trickle, argument);
    if (verb == "delay") {
        // Zero milliseconds is allowed here, while babble and flood need a count of at least 1.
        std::optional<int> ms = number(argument, 0);
        if (!ms)
            return refuse("expected milliseconds");
        return accept({ControlKind::Delay, false, *ms, {}});
    }
    if (verb == "babble" || verb == "flood") {
        std::optional<int> count = number(argument, 1);
        if (!count)
            return refuse("expected a count");
        return accept(
            {verb == "babble" ? ControlKind::Babble : ControlKind::Flood, false, *count, {}});
    }
    // This is checked before the bare verbs, which refuse any argument, so "unplug next" and plain
    // "unplug" are separate commands.
    if (verb == "unplug" && argument == "next")
        return accept({ControlKind::UnplugNext, false, 0, {}});

    ControlKind bare;
    if (verb == "unplug")
        bare = ControlKind::Unplug;
    else if (verb == "garbage")
        bare = ControlKind::Garbage;
    else if (verb == "plug")
        bare = ControlKind::Plug;
    else if (verb == "quit")
        bare = ControlKind::Quit;
    else if (verb == "replay")
        bare = ControlKind::Replay;
    else
        return refuse("unknown command");
    // An empty argument still counts as one: "quit " with a trailing space is refused.
    if (hasArgument)
        return refuse("unexpected argument");
    return accept({bare, false, 0, {}});
}

} // namespace zentu::sim
