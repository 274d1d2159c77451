// The simulated device itself: its state and its answer to each request line
// of docs/protocol.md, with no I/O and no clock, so every rule is testable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu::sim {

class DeviceModel
{
public:
    static constexpr int PauseMs = 500; // per P or p while dialling
    static constexpr std::size_t MaxDial = 19;

    // What the device does with one line from the host.
    struct Reply
    {
        std::optional<std::string> answer; // "@3 OK 4"; none when the line is ignored
        std::string note;                  // why the line was ignored, for the log
        bool dialStarted = false;          // dialStep() is now due
    };

    // One character of a running dial, or its end.
    struct DialStep
    {
        char dialled = 0;
        int waitMs = 0; // before the next step
        bool done = false;
        std::string event; // "!Discagem concluida <number>" when done
    };

    explicit DeviceModel(std::string firmware = "2.1.0");

    Reply handle(std::string_view line);

    // Dials the next character of the accepted number; the step after the last
    // one ends the dial, puts the line back on hook and gives the end event.
    DialStep dialStep();
    bool dialling() const { return dialling_; }
    // The cable was pulled mid-dial: no end event, back on hook.
    void cancelDial();

    bool onHook() const { return onHook_; }
    void setOnHook(bool onHook) { onHook_ = onHook; }
    const std::string &firmware() const { return firmware_; }
    int rxLevel() const { return rxLevel_; }
    int rxMode() const { return rxMode_; }
    const std::string &id() const { return id_; }

private:
    std::string answerTo(std::string_view command, std::string_view argument, bool &dialStarted);
    std::string rawAnswer(std::string_view text) const;

    std::string firmware_;
    bool onHook_ = true;
    int rxLevel_ = 4;
    int rxMode_ = 1;
    std::string id_ = "001";
    bool dialling_ = false;
    std::string number_;
    std::size_t dialled_ = 0;
};

} // namespace zentu::sim
