/*
 * Turns each host request line into a tagged answer, and keeps the device's settings, its hook
 * state and one running dial. handle splits off the tag and the command, and answerTo picks the
 * answer and may start a dial. The caller then calls dialStep again and again, waiting each step's
 * waitMs, until a step comes back done; cancelDial drops a dial midway.
 */
#include "DeviceModel.h"

#include "Tag.h"

#include <charconv>

namespace zentu::sim {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "1" to "8"; anything else, a non-number included, is out of range.
std::optional<int> levelArgument(std::string_view text)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > 8)
        return std::nullopt;
    return value;
}

bool validId(std::string_view text)
{
    // "012" passes; "12", "0a1" and "000" do not.
    return text.size() == 3 && isDigit(text[0]) && isDigit(text[1]) && isDigit(text[2]) &&
           text != "000";
}

} // namespace

DeviceModel::DeviceModel(std::string firmware) : firmware_(std::move(firmware)) {}

DeviceModel::Reply DeviceModel::handle(std::string_view line)
{
    // "@<tag>" then nothing, or one space and the command; no leading zero
    // (nor a tag of zeros): a host never sends one.
    const std::optional<TaggedLine> tagged = splitTag(line);
    if (!tagged)
        return {std::nullopt, line.starts_with('@') ? "ignored: bad tag" : "ignored: no @tag",
                false};
    const std::string_view tag = tagged->tag;
    const std::string_view request = tagged->rest;
    // With no space, the whole rest is the command and the argument is empty, so "HOOK" reads;
    // "HOOK " with a trailing space reads too, because its argument is empty.
    const std::size_t space = request.find(' ');
    const std::string_view command = request.substr(0, space);
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view{} : request.substr(space + 1);

    Reply reply;
    reply.answer = "@" + std::string(tag) + " " + answerTo(command, argument, reply.dialStarted);
    return reply;
}

std::string DeviceModel::answerTo(std::string_view command, std::string_view argument,
                                  bool &dialStarted)
{
    // An empty argument means a read, so a command that takes no argument falls through to "ERR
    // UNKNOWN" when it is given one, e.g. "PING x".
    const bool reading = argument.empty();
    if (command == "PING" && reading)
        return "OK";
    if (command == "VER" && reading)
        return "OK " + firmware_;
    if (command == "HOOK" && reading)
        return onHook_ ? "OK ON" : "OK OFF";
    if (command == "RXLEVEL" || command == "RXMODE") {
        // Both settings share one 1 to 8 rule, so the reference picks which field a write lands
        // in.
        int &setting = command == "RXLEVEL" ? rxLevel_ : rxMode_;
        if (reading)
            return "OK " + std::to_string(setting);
        auto value = levelArgument(argument);
        if (!value)
            return "ERR RANGE";
        setting = *value;
        return "OK";
    }
    if (command == "ID") {
        if (reading)
            return "OK " + id_;
        if (!validId(argument))
            return "ERR RANGE";
        id_ = std::string(argument);
        return "OK";
    }
    if (command == "DIAL") {
        // Characters are checked before length, so "12a" is ERR CHAR whatever its size. An empty
        // number passes here and fails as ERR LENGTH. A bad number gets its own error, not ERR
        // BUSY, even while a dial runs.
        for (char c : argument) {
            if (!isDigit(c) && c != 'P' && c != 'p')
                return "ERR CHAR";
        }
        if (argument.empty() || argument.size() > MaxDial)
            return "ERR LENGTH";
        // One line, one dial: a second number waits for the first to end.
        if (dialling_)
            return "ERR BUSY";
        dialling_ = true;
        onHook_ = false;
        number_ = std::string(argument);
        dialled_ = 0;
        dialStarted = true;
        return "OK";
    }
    if (command == "RAW")
        return "OK " + rawAnswer(argument);
    return "ERR UNKNOWN";
}

std::string DeviceModel::rawAnswer(std::string_view text) const
{
    if (text == "AT")
        return "OK";
    // Longer than the bench's 9-character answer buffer, on purpose.
    if (text == "ATI")
        return "ZENTU-SIM " + firmware_ + " simulated line interface";
    if (text == "ATV")
        return firmware_;
    return "ERRO";
}

DeviceModel::DialStep DeviceModel::dialStep()
{
    DialStep step;
    if (!dialling_) {
        step.done = true;
        return step;
    }
    // Example: "1P2" gives '1', then 'P' with 500 ms to wait, then '2'; the fourth call ends the
    // dial with "!Discagem concluida 1P2".
    if (dialled_ < number_.size()) {
        step.dialled = number_[dialled_++];
        step.waitMs = (step.dialled == 'P' || step.dialled == 'p') ? PauseMs : 0;
        return step;
    }
    step.done = true;
    step.event = "!Discagem concluida " + number_;
    cancelDial();
    return step;
}

void DeviceModel::cancelDial()
{
    dialling_ = false;
    onHook_ = true;
    number_.clear();
    dialled_ = 0;
}

} // namespace zentu::sim
