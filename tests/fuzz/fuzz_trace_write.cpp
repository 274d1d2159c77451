// libFuzzer over the library's own trace of a hostile device: the input is
// what the device sends, taken by the library's receive path and traced as
// a session traces it; the trace then must be one the replay accepts, and
// its answers and events must be those the library took.
//
// The input is a run of records, each [op][length][length bytes off the line]
// (the last one takes what is left). op % 4:
//   0  bytes read while no request waits
//   1  a request goes out (tags from 1, so "@1 OK" answers the first), then
//      these bytes arrive
//   2  more bytes while it waits (or none waits)
//   3  these bytes, then the waiting request times out
#include "Expect.h"
#include "LineSplitter.h"
#include "LineTrace.h"
#include "Protocol.h"
#include "Receiver.h"
#include "TraceFormat.h"
#include "TraceReader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using zentu::sim::TraceStep;

std::string shown(const zentu::Answer &answer)
{
    return std::to_string(answer.tag) + (answer.ok ? " OK" : " ERR") +
           (answer.value.empty() ? "" : " " + answer.value);
}

// The calls of a session, with what its receiver took.
class Session
{
public:
    explicit Session(int file) : trace_(zentu::FileDescriptor(dup(file)))
    {
        trace_.note(std::string(zentu::trace::Open) + "/dev/pts/fuzz");
    }

    void record(std::uint8_t op, std::string_view bytes)
    {
        if (op % 4 == 1) {
            tag_ = zentu::nextTag(tag_);
            waiting_ = true;
            trace_.sent(zentu::requestLine(tag_, "VER", {}));
        }
        const int awaited = waiting_ ? tag_ : 0;
        // As Session::received: the trace first, then the receiver.
        trace_.received(bytes, awaited);
        if (const std::optional<zentu::Answer> answer = receiver_.take(bytes, awaited)) {
            answers_.push_back(shown(*answer));
            waiting_ = false;
        }
        overflowed_ = overflowed_ || receiver_.pendingEvents() == zentu::EventQueue::Capacity;
        while (const std::optional<std::string> event = receiver_.nextEvent())
            events_.push_back(*event);
        if (op % 4 == 3 && waiting_) {
            trace_.note(std::string(zentu::trace::NoAnswer) + std::to_string(tag_));
            waiting_ = false;
        }
    }

    void close() { trace_.note(zentu::trace::Close); }

    std::vector<std::string> answers_;
    std::vector<std::string> events_;
    bool overflowed_ = false; // the queue dropped events: they are not compared

private:
    zentu::LineTrace trace_;
    zentu::Receiver receiver_;
    int tag_ = 0;
    bool waiting_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const int file = memfd_create("trace", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    // The trace writes at the descriptor's offset, shared with this one.
    expect(file >= 0 && ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0);

    Session session(file);
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        const std::size_t length = at < size ? data[at++] : 0;
        const std::size_t take = at + length + 2 > size ? size - at : length;
        session.record(op, {reinterpret_cast<const char *>(data) + at, take});
        at += take;
    }
    session.close();

    zentu::sim::TraceReader reader;
    expect(reader.open(path));
    std::vector<std::string> answers;
    std::vector<std::string> events;
    while (const std::optional<TraceStep> step = reader.next()) {
        if (step->kind == TraceStep::Kind::Answer) {
            // What the replay sends, as the host takes it.
            const zentu::Incoming answer = zentu::parseLine("@" + step->tag + " " + step->text);
            expect(std::holds_alternative<zentu::Answer>(answer));
            answers.push_back(shown(std::get<zentu::Answer>(answer)));
        }
        if (step->kind == TraceStep::Kind::Event) {
            const auto line = zentu::LineSplitter::lineOf(step->text);
            events.push_back(line ? std::get<zentu::Event>(zentu::parseLine(*line)).text : "");
        }
    }
    expect(reader.error().empty());
    expect(answers == session.answers_);
    expect(session.overflowed_ || events == session.events_);
    return 0;
}
