// libFuzzer over what the library does with the device's bytes: framing,
// answers and events, tag matching, the event queue, and the copy into the
// caller's buffers, which are heap blocks of exactly their documented size so
// that AddressSanitizer sees a single byte written past them.
//
// The input is a run of records, each [op][length][length bytes off the line]
// (the last one takes what is left), so every cut of the byte stream into
// reads is reachable. op % 4:
//   0  bytes read while no request waits (what every call reads first)
//   1  a new request goes out, then these bytes arrive; with op & 0x80 its
//      tag is placed just below the wrap from MaxTag to 1
//   2  more bytes while that request still waits for its answer
//   3  a poll step: these bytes, then one event is handed out
#include "CallerBuffer.h"
#include "Expect.h"
#include "Protocol.h"
#include "Receiver.h"
#include "Zentu.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool printable(std::string_view text)
{
    return !zentu::hasControlByte(text);
}

// Copies text the way the exported calls do and checks what the caller sees.
void copyToCaller(std::size_t size, std::string_view text)
{
    auto buffer = std::make_unique<char[]>(size);
    const int n = zentu::copyOut(buffer.get(), size, text);
    expect(n >= 0 && std::size_t(n) < size);
    expect(buffer[std::size_t(n)] == '\0' && std::strlen(buffer.get()) == std::size_t(n));
    expect(std::string_view(buffer.get(), std::size_t(n)) == text.substr(0, std::size_t(n)));
}

class Host
{
public:
    void record(std::uint8_t op, std::string_view bytes)
    {
        switch (op % 4) {
        case 0:
            take(bytes, 0);
            break;
        case 1:
            if (op & 0x80)
                tag_ = zentu::MaxTag - (op >> 2) % 4;
            tag_ = zentu::nextTag(tag_);
            waiting_ = true;
            answer_.reset();
            take(bytes, tag_);
            break;
        case 2:
            take(bytes, waiting_ ? tag_ : 0);
            break;
        case 3:
            take(bytes, 0);
            handOutEvent();
            break;
        }
        expect(receiver_.pendingEvents() <= zentu::EventQueue::Capacity);
    }

    void finish()
    {
        while (receiver_.pendingEvents() > 0)
            handOutEvent();
        receiver_.reset();
        expect(!receiver_.midLine() && receiver_.pendingEvents() == 0);
    }

private:
    void take(std::string_view bytes, int awaited)
    {
        answer_ = receiver_.take(bytes, awaited);
        expect(awaited != 0 || !answer_);
        if (!answer_)
            return;
        // The request is answered: its tag, and nothing the line would have dropped.
        expect(answer_->tag == tag_);
        expect(printable(answer_->value) && answer_->value.size() < zentu::LineSplitter::MaxLine);
        copyToCaller(ZENTU_TEXT_SIZE, answer_->value);
        waiting_ = false;
        answer_.reset();
    }

    void handOutEvent()
    {
        std::optional<std::string> event = receiver_.nextEvent();
        if (!event)
            return;
        expect(!event->empty() && printable(*event));
        expect(event->size() < zentu::LineSplitter::MaxLine);
        copyToCaller(ZENTU_EVENT_SIZE, *event);
    }

    zentu::Receiver receiver_;
    std::optional<zentu::Answer> answer_;
    int tag_ = 0;
    bool waiting_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Host host;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    while (input.size() >= 2) {
        const auto op = std::uint8_t(input[0]);
        const std::size_t length = std::min<std::size_t>(std::uint8_t(input[1]), input.size() - 2);
        host.record(op, input.substr(2, length));
        input.remove_prefix(2 + length);
    }
    host.finish();
    return 0;
}
