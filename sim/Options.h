// The command line: zentu-sim [--port NAME] [--firmware TEXT] [--demo[=SECONDS]]
#pragma once

#include "Replay.h"

#include <Zentu.h>

#include <cstddef>
#include <optional>
#include <string>

namespace zentu::sim {

constexpr std::size_t MaxFirmware = ZENTU_TEXT_MAX; // what the library's answer buffer holds
constexpr int DefaultDemoSeconds = 5;

struct Options
{
    std::string port = "COM6";
    std::string firmware = "2.1.0";
    int demoSeconds = 0; // 0: no demo events
    bool help = false;
    std::string replay; // a line trace to play as the device
    double speed = 1;   // the replay's times divided by this
    // The trace cannot say what the unit would have answered: by default the
    // host sees the line die where it left the recording.
    OnDivergence onDivergence = OnDivergence::Stop;
};

// Options, or the exit code (2) with the message already on stderr.
struct ParsedOptions
{
    std::optional<Options> options;
    int exitCode = 0;
};

ParsedOptions parseOptions(int argc, char **argv);

std::string usage();

} // namespace zentu::sim
