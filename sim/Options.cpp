/*
 * Turns the command line into Options, or into an exit code after printing the reason on standard
 * error. Only long options exist. Each is checked as it is read, while the rules that tie options
 * together, and any leftover arguments, are checked once the loop ends, so the order of options on
 * the line does not matter. --help and --version end the parse at once, so anything after them
 * goes unchecked.
 */
#include "Options.h"

#include "LineSplitter.h"
#include "PortDirectory.h"

#include <charconv>
#include <cstdio>
#include <getopt.h>

namespace zentu::sim {

namespace {

ParsedOptions fail(const std::string &message)
{
    // Every refusal exits with 2, the usage-error code, after this one line.
    std::fprintf(stderr, "zentu-sim: %s\n", message.c_str());
    return {std::nullopt, 2};
}

bool replaySpeed(std::string_view text, double &speed)
{
    // Example: "2.5" passes; "0.005", "2x" and "" fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), speed);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size() &&
           speed >= 0.01 && speed <= 1000;
}

} // namespace

std::string usage()
{
    // The limits in the text come from the same constants the parse checks against.
    const std::string portMost = std::to_string(MaxRegistrationName);
    const std::string firmwareMost = std::to_string(MaxFirmware);
    return "usage: zentu-sim [--port NAME] [--firmware TEXT] [--demo[=SECONDS]]\n"
           "       zentu-sim --replay TRACE [--speed F] [--on-divergence model|mute|stop]\n"
           "A simulated Zentu device on a pseudo-terminal, registered as NAME (default COM6).\n"
           "  --port NAME      the name the library opens, at most " +
           portMost + " characters\n" + "  --firmware TEXT  the firmware version, at most " +
           firmwareMost + " characters (default 2.1.0)\n" +
           "  --demo[=SECONDS] send a demo event every SECONDS (default 5)\n"
           "  --replay TRACE   play a line trace back as the device\n"
           "  --speed F        play it F times as fast (default 1)\n"
           "  --on-divergence model|mute|stop  when the host leaves the trace: the device\n"
           "                   model answers, nothing does, or the line ends (default stop)\n"
           "  --version        print the version and exit\n"
           "Control lines on standard input: event TEXT, hook on|off, mute on|off,\n"
           "delay MS, chatter on|off, send TEXT, unplug, unplug next, plug,\n"
           "trickle on|off, garbage, babble N, flood N, replay, quit (see man zentu-sim).\n";
}

ParsedOptions parseOptions(int argc, char **argv)
{
    // With an empty short-option string, these letters are only the values getopt_long returns;
    // none of them can be typed as -p.
    enum { Port = 'p', Firmware = 'f', Demo = 'd', Help = 'h', Version = 'v' };
    // Codes from 256 on cannot clash with any character code.
    enum { Replay = 256, Speed, Divergence };
    static const option longOptions[] = {
        {"port", required_argument, nullptr, Port},
        {"firmware", required_argument, nullptr, Firmware},
        {"demo", optional_argument, nullptr, Demo},
        {"help", no_argument, nullptr, Help},
        {"version", no_argument, nullptr, Version},
        {"replay", required_argument, nullptr, Replay},
        {"speed", required_argument, nullptr, Speed},
        {"on-divergence", required_argument, nullptr, Divergence},
        {nullptr, 0, nullptr, 0},
    };

    Options options;
    bool speedGiven = false;
    bool divergenceGiven = false;
    optind = 0; // full re-initialisation, so the parse can run more than once
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (opt) {
        case Port:
            options.port = optarg;
            if (!isRegistrationName(options.port))
                return fail("invalid port name '" + options.port + "': 1 to " +
                            std::to_string(MaxRegistrationName) +
                            " printable ASCII characters, not starting with '.', "
                            "without blanks, '/' or '..'");
            break;
        case Firmware:
            options.firmware = optarg;
            if (options.firmware.empty() || options.firmware.size() > MaxFirmware ||
                hasControlByte(options.firmware))
                return fail("invalid firmware '" + options.firmware + "': 1 to " +
                            std::to_string(MaxFirmware) + " printable characters");
            break;
        case Demo: {
            // Set before the argument is looked at, so a bare --demo gives the default period.
            options.demoSeconds = DefaultDemoSeconds;
            // An optional argument is taken only as --demo=N; in "--demo 10" the 10 is left over
            // and refused after the loop, with a hint.
            if (!optarg)
                break;
            std::string_view text = optarg;
            auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), options.demoSeconds);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
                options.demoSeconds < 1 || options.demoSeconds > 86400)
                return fail("invalid --demo seconds '" + std::string(text) + "'");
            break;
        }
        case Replay:
            options.replay = optarg;
            if (options.replay.empty())
                return fail("--replay needs a trace file");
            break;
        case Speed: {
            // Recorded so that --speed before or after --replay is treated alike by the check
            // after the loop.
            speedGiven = true;
            if (!replaySpeed(optarg, options.speed))
                return fail("invalid --speed '" + std::string(optarg) +
                            "': a number from 0.01 to 1000");
            break;
        }
        case Divergence: {
            divergenceGiven = true;
            const std::string_view what = optarg;
            if (what == "model")
                options.onDivergence = OnDivergence::Model;
            else if (what == "mute")
                options.onDivergence = OnDivergence::Mute;
            else if (what == "stop")
                options.onDivergence = OnDivergence::Stop;
            else
                return fail("invalid --on-divergence '" + std::string(what) +
                            "': model, mute or stop");
            break;
        }
        case Help:
            options.help = true;
            // Returns at once with help set and exit code 0; arguments after it are not read.
            return {options, 0};
        case Version: // answered here: nothing to run, exit status 0
            std::printf("zentu-sim %s\n", ZENTU_VERSION);
            // No options and exit code 0: the caller has nothing to run.
            return {std::nullopt, 0};
        // An unknown option or a missing required argument ends here, with the full usage after
        // getopt_long's own message.
        default: // getopt_long has said what was wrong
            std::fputs(usage().c_str(), stderr);
            return {std::nullopt, 2};
        }
    }
    // Example: "--speed 2" alone is refused here, while "--speed 2 --replay t" passes.
    if (options.replay.empty() && (speedGiven || divergenceGiven))
        return fail("--speed and --on-divergence go with --replay");
    // optind now points at the first argument that getopt_long did not take as an option or as an
    // option's value.
    if (optind < argc)
        return fail(std::string("unexpected argument '") + argv[optind] +
                    "' (the demo period is given as --demo=SECONDS)");
    return {options, 0};
}

} // namespace zentu::sim
