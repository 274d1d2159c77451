// libFuzzer over the simulator's two inputs: the tester's control lines and
// the host's request lines, both read from the same bytes. Each LF-ended line
// is a control line; the line splitter cuts the bytes into requests for the
// device model, as the simulator does with what the host writes. A control
// line that neither unplugs nor sets the hook lets a running dial take one
// step, so that requests meet a dial at any point of it.
#include "ByteEscapes.h"
#include "Control.h"
#include "DeviceModel.h"
#include "Expect.h"
#include "LineSplitter.h"
#include "Windows1252.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using zentu::sim::Control;
using zentu::sim::ControlKind;
using zentu::sim::DeviceModel;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// What the log shows and what the tester reads back: printable ASCII only,
// and the very bytes once its escapes are undone.
void checkEscaped(std::string_view bytes)
{
    const std::string shown = zentu::escapeBytes(bytes);
    expect(std::all_of(shown.begin(), shown.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
    expect(zentu::unescapeBytes(shown) == std::string(bytes));
}

bool knownError(std::string_view error)
{
    constexpr std::array errors{"unknown command",       "bad escape",       "expected on or off",
                                "expected milliseconds", "expected a count", "unexpected argument",
                                "not Windows-1252"};
    return std::find(errors.begin(), errors.end(), error) != errors.end();
}

void checkControl(std::string_view line, const zentu::sim::ParsedControl &parsed)
{
    expect(parsed.control.has_value() == parsed.error.empty());
    if (!parsed.control) {
        expect(knownError(parsed.error));
        return;
    }
    const Control &control = *parsed.control;
    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view argument =
        space == line.npos ? std::string_view{} : line.substr(space + 1);
    switch (control.kind) {
    case ControlKind::Event:
        expect(verb == "event" && zentu::windows1252FromUtf8(argument) == control.text);
        break;
    case ControlKind::Send:
        expect(verb == "send" && zentu::unescapeBytes(argument) == control.text);
        checkEscaped(control.text);
        break;
    case ControlKind::Hook:
    case ControlKind::Mute:
    case ControlKind::Chatter:
    case ControlKind::Trickle:
        expect(argument == (control.on ? "on" : "off"));
        break;
    case ControlKind::Delay:
        expect(verb == "delay" && control.number >= 0);
        break;
    case ControlKind::Babble:
    case ControlKind::Flood:
        expect(control.number >= 1);
        break;
    case ControlKind::UnplugNext:
        expect(line == "unplug next");
        break;
    case ControlKind::Unplug:
    case ControlKind::Garbage:
    case ControlKind::Plug:
    case ControlKind::Quit:
    case ControlKind::Replay:
        expect(space == line.npos);
        break;
    }
}

class Device
{
public:
    void request(std::string_view line)
    {
        checkEscaped(line);
        const DeviceModel::Reply reply = model_.handle(line);
        if (!reply.answer) {
            expect(!reply.note.empty() && !reply.dialStarted);
            return;
        }
        // "@<tag> OK..." or "@<tag> ERR...", the tag echoed as it came.
        const std::string &answer = *reply.answer;
        std::size_t tagEnd = 1;
        while (tagEnd < line.size() && isDigit(line[tagEnd]))
            ++tagEnd;
        const std::string head = std::string(line.substr(0, tagEnd)) + ' ';
        expect(answer.starts_with(head));
        const std::string_view status = std::string_view(answer).substr(head.size());
        expect(status == "OK" || status.starts_with("OK ") || status.starts_with("ERR "));
        // Nothing the host's receiver would drop or cut.
        expect(!zentu::hasControlByte(answer) && answer.size() < zentu::LineSplitter::MaxLine);
        if (reply.dialStarted) {
            expect(!dialled_ && model_.dialling() && !model_.onHook());
            number_ = std::string(line.substr(line.find(" DIAL ") + 6));
            dialled_.emplace();
        }
        checkState();
    }

    void control(const Control &control)
    {
        switch (control.kind) {
        case ControlKind::Hook:
            model_.setOnHook(control.on);
            break;
        case ControlKind::Unplug:
            model_.cancelDial();
            dialled_.reset();
            break;
        default:
            dialStep();
            break;
        }
    }

    void finish()
    {
        for (std::size_t steps = 0; dialled_; ++steps) {
            expect(steps <= DeviceModel::MaxDial);
            dialStep();
        }
        expect(!model_.dialling());
    }

private:
    void dialStep()
    {
        const DeviceModel::DialStep step = model_.dialStep();
        if (!dialled_) {
            expect(step.done && step.event.empty());
            return;
        }
        if (!step.done) {
            *dialled_ += step.dialled;
            expect(number_.starts_with(*dialled_));
            expect(step.waitMs ==
                   (step.dialled == 'P' || step.dialled == 'p' ? DeviceModel::PauseMs : 0));
            return;
        }
        // Every character dialled, in order, then the end event and back on hook.
        expect(*dialled_ == number_ && step.event == "!Discagem concluida " + number_);
        expect(!model_.dialling() && model_.onHook());
        dialled_.reset();
    }

    void checkState() const
    {
        expect(model_.rxLevel() >= 1 && model_.rxLevel() <= 8);
        expect(model_.rxMode() >= 1 && model_.rxMode() <= 8);
        const std::string &id = model_.id();
        expect(id.size() == 3 && std::all_of(id.begin(), id.end(), isDigit) && id != "000");
        expect(model_.firmware() == "2.1.0");
    }

    DeviceModel model_;
    std::string number_;
    std::optional<std::string> dialled_; // what a running dial has dialled so far
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    Device device;
    zentu::LineSplitter splitter;
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size() - 1);
        const std::string_view bytes = input.substr(0, end + 1);
        input.remove_prefix(bytes.size());

        for (const std::string &line : splitter.feed(bytes))
            device.request(line);

        // The control line as the simulator takes it: its LF and a CR before
        // that gone, blank lines skipped.
        std::string_view line = bytes;
        if (line.ends_with('\n'))
            line.remove_suffix(1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == line.npos)
            continue;
        checkEscaped(line);
        const zentu::sim::ParsedControl parsed = zentu::sim::parseControl(line);
        checkControl(line, parsed);
        if (parsed.control)
            device.control(*parsed.control);
    }
    device.finish();
    return 0;
}
