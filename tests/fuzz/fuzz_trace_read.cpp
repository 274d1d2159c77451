// libFuzzer over a line trace read back for a replay, the file a technician
// brings from the field: any bytes are refused with the line at fault or
// accepted, never a crash, a hang or memory past the entry bound; and a host
// that does just what an accepted trace recorded follows it to its end.
#include "Expect.h"
#include "Replay.h"
#include "TraceReader.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using zentu::sim::Replay;
using zentu::sim::TraceReader;
using zentu::sim::TraceStep;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const int file = memfd_create("trace", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    expect(file >= 0 && ftruncate(file, 0) == 0 &&
           pwrite(file, data, size, 0) == static_cast<ssize_t>(size));

    std::string error;
    const std::unique_ptr<Replay> replay =
        Replay::load(path, 1, zentu::sim::OnDivergence::Model, error);
    if (!replay) {
        expect(error.rfind(path + ":", 0) == 0);
        return 0;
    }

    TraceReader recorded;
    expect(recorded.open(path));
    // Each act of the host comes once all recorded before it has played.
    auto now = Replay::Clock::time_point{};
    auto playDue = [&] {
        while (const std::optional<Replay::Clock::time_point> due = replay->nextDue()) {
            now = std::max(now, *due);
            replay->due(now);
        }
    };
    int tag = 1;
    while (const std::optional<TraceStep> step = recorded.next()) {
        switch (step->kind) {
        case TraceStep::Kind::Open:
            playDue();
            replay->opened(now);
            break;
        case TraceStep::Kind::Request: {
            playDue();
            const auto heard = replay->request("@" + std::to_string(tag++) + " " + step->text, now);
            expect(heard.verdict == Replay::Verdict::Played);
            break;
        }
        case TraceStep::Kind::Close:
            playDue();
            replay->closed(now);
            break;
        default:
            break;
        }
    }
    expect(recorded.error().empty());
    playDue();
    expect(replay->followed());
    return 0;
}
