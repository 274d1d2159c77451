/*
 * Writes and reads the frames a worker and its parent exchange. Writer appends fixed-size fields
 * as their raw bytes in host order, and texts or byte arrays as a u32 count followed by their
 * units, with a u32 length in front that done() fills in. FrameReader cuts a pipe's stream into
 * payloads by that length. decodeMessage and decodePlan read each payload back in exactly the
 * order the encoders wrote it, and Reader turns any overrun into an invalid read. An unknown kind,
 * an out-of-range outcome or status, or bytes left over all decode to nothing.
 */
#include "Message.h"

#include <cstring>

namespace {

class Writer
{
public:
    Writer()
    {
        bytes_.reserve(256);
        // These four bytes are the frame's length, overwritten by done(): it counts everything
        // after itself, kind byte included.
        bytes_.resize(sizeof(std::uint32_t)); // the length, filled in last
    }
    Writer &u8(std::uint8_t v) { return raw(&v, 1); }
    Writer &u32(std::uint32_t v) { return raw(&v, sizeof v); }
    Writer &i64(qint64 v) { return raw(&v, sizeof v); }
    Writer &f64(double v) { return raw(&v, sizeof v); }
    Writer &text(const QString &s)
    {
        // The count is in QChar units, not bytes: "ab" writes 2, then 4 bytes of UTF-16.
        u32(std::uint32_t(s.size()));
        return raw(s.constData(), size_t(s.size()) * sizeof(QChar));
    }
    Writer &bytes(const QByteArray &b)
    {
        u32(std::uint32_t(b.size()));
        return raw(b.constData(), size_t(b.size()));
    }
    QByteArray done()
    {
        // Example: a Question is kind (1) + index (4) + repetition (4), so bytes_ holds 13 bytes
        // and the length written is 9.
        const std::uint32_t length = std::uint32_t(bytes_.size() - sizeof(std::uint32_t));
        std::memcpy(bytes_.data(), &length, sizeof length);
        return std::move(bytes_);
    }

private:
    Writer &raw(const void *p, size_t n)
    {
        const qsizetype at = bytes_.size();
        bytes_.resize(at + qsizetype(n));
        std::memcpy(bytes_.data() + at, p, n);
        return *this;
    }
    QByteArray bytes_;
};

// Every read checks what is left: a short or foreign frame reads as invalid.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}
    bool valid() const { return valid_; }
    bool atEnd() const { return at_ == bytes_.size(); }
    std::uint8_t u8() { return fixed<std::uint8_t>(); }
    std::uint32_t u32() { return fixed<std::uint32_t>(); }
    qint64 i64() { return fixed<qint64>(); }
    double f64() { return fixed<double>(); }
    QString text()
    {
        const std::uint32_t units = u32();
        // The byte count is worked out in qsizetype, so a large unit count does not wrap; if too
        // few bytes remain, take() fails and an empty QString comes back with the reader invalid.
        const char *p = take(qsizetype(units) * qsizetype(sizeof(QChar)));
        return p ? QString(reinterpret_cast<const QChar *>(p), qsizetype(units)) : QString();
    }
    QByteArray bytes()
    {
        const std::uint32_t size = u32();
        const char *p = take(qsizetype(size));
        return p ? QByteArray(p, qsizetype(size)) : QByteArray();
    }

private:
    template <typename T> T fixed()
    {
        // Zeroed first, so a read past the end yields 0 rather than stale bytes; callers still
        // check valid().
        T v{};
        if (const char *p = take(sizeof v))
            std::memcpy(&v, p, sizeof v);
        return v;
    }
    const char *take(qsizetype n)
    {
        // Once invalid it stays invalid, and every later read yields zero or empty, so a decoder
        // can read all its fields and check valid() once at the end.
        if (!valid_ || n < 0 || bytes_.size() - at_ < n) {
            valid_ = false;
            return nullptr;
        }
        const char *p = bytes_.data() + at_;
        at_ += n;
        return p;
    }
    QByteArrayView bytes_;
    qsizetype at_ = 0;
    bool valid_ = true;
};

// Any byte from 0 up to Error's value is accepted; a larger byte is refused.
bool isOutcome(std::uint8_t v)
{
    return v <= std::uint8_t(StepOutcome::Error);
}

} // namespace

QByteArray encode(const Message &m)
{
    Writer w;
    w.u8(std::uint8_t(m.kind));
    switch (m.kind) {
    case Message::Kind::Opened:
        w.text(m.firmware).text(m.deviceId);
        break;
    case Message::Kind::OpenFailed:
        w.text(m.error);
        break;
    case Message::Kind::Step:
        // index and repetition go out as u32, and decodeMessage casts them back to int.
        w.u32(std::uint32_t(m.index)).u32(std::uint32_t(m.repetition)).u8(std::uint8_t(m.outcome));
        w.text(m.answer).text(m.note).f64(m.ms).u32(std::uint32_t(m.attempts.size()));
        for (const AttemptRecord &a : m.attempts)
            w.u8(std::uint8_t(a.outcome)).text(a.answer).text(a.note).f64(a.ms);
        break;
    case Message::Kind::End:
        w.u8(std::uint8_t(m.status)).text(m.reason);
        break;
    case Message::Kind::Question:
        w.u32(std::uint32_t(m.index)).u32(std::uint32_t(m.repetition));
        break;
    case Message::Kind::Answer:
        w.u8(m.passed ? 1 : 0).text(m.answer);
        break;
    case Message::Kind::Admission:
        w.u8(m.passed ? 1 : 0).text(m.reason);
        break;
    }
    return w.done();
}

QByteArray encode(const WorkerPlan &plan)
{
    Writer w;
    // The field order here must match decodePlan's read order exactly, since nothing in the frame
    // names its fields.
    w.i64(plan.parentPid).text(plan.port).bytes(plan.script).u32(std::uint32_t(plan.repeat));
    w.u8(plan.stopOnFailure ? 1 : 0).u8(plan.keepGoing ? 1 : 0).u8(plan.awaitAdmission ? 1 : 0);
    return w.done();
}

std::optional<QByteArrayView> FrameReader::next()
{
    if (broken_)
        return std::nullopt;
    // Every buffered frame has been taken, so the buffer is emptied. A payload view from the
    // previous call points into pending_, so the caller must be done with it before calling next()
    // again.
    if (read_ > 0 && read_ == pending_.size()) {
        pending_.clear();
        read_ = 0;
    }
    std::uint32_t length = 0;
    if (pending() < qsizetype(sizeof length))
        return std::nullopt;
    std::memcpy(&length, pending_.constData() + read_, sizeof length);
    // A length over MaxFrame marks the reader broken for good: every later next() returns nothing.
    if (length > MaxFrame) {
        broken_ = true;
        return std::nullopt;
    }
    if (pending() - qsizetype(sizeof length) < qsizetype(length)) {
        // What is read already goes, so the buffer holds one frame at most.
        if (read_ > 0) {
            // Compacting here moves the partial frame to the front, which also invalidates any
            // view handed out earlier.
            pending_.remove(0, read_);
            read_ = 0;
        }
        return std::nullopt;
    }
    const QByteArrayView payload(pending_.constData() + read_ + sizeof length, length);
    // The view stays good only until the next next() or append(), which may reallocate pending_.
    read_ += qsizetype(sizeof length) + length;
    return payload;
}

std::optional<Message> decodeMessage(QByteArrayView payload)
{
    Reader r(payload);
    Message m;
    // The kind is read first and chooses the fields; the default case refuses any other byte, 0
    // included.
    const std::uint8_t kind = r.u8();
    switch (kind) {
    case std::uint8_t(Message::Kind::Opened):
        m.firmware = r.text();
        m.deviceId = r.text();
        break;
    case std::uint8_t(Message::Kind::OpenFailed):
        m.error = r.text();
        break;
    case std::uint8_t(Message::Kind::Step): {
        m.index = int(r.u32());
        m.repetition = int(r.u32());
        const std::uint8_t outcome = r.u8();
        if (!isOutcome(outcome))
            return std::nullopt;
        m.outcome = StepOutcome(outcome);
        m.answer = r.text();
        m.note = r.text();
        m.ms = r.f64();
        const std::uint32_t attempts = r.u32();
        // The valid() check ends the loop once the payload runs out, so a huge count in a short
        // frame costs no more than the bytes actually present.
        for (std::uint32_t i = 0; i < attempts && r.valid(); ++i) {
            AttemptRecord a;
            const std::uint8_t o = r.u8();
            if (!isOutcome(o))
                return std::nullopt;
            a.outcome = StepOutcome(o);
            a.answer = r.text();
            a.note = r.text();
            a.ms = r.f64();
            m.attempts.append(a);
        }
        break;
    }
    case std::uint8_t(Message::Kind::End): {
        const std::uint8_t status = r.u8();
        // Only RunStatus values up to Refused are accepted.
        if (status > std::uint8_t(RunStatus::Refused))
            return std::nullopt;
        m.status = RunStatus(status);
        m.reason = r.text();
        break;
    }
    case std::uint8_t(Message::Kind::Question):
        m.index = int(r.u32());
        m.repetition = int(r.u32());
        break;
    case std::uint8_t(Message::Kind::Answer):
        m.passed = r.u8() != 0;
        m.answer = r.text();
        break;
    case std::uint8_t(Message::Kind::Admission):
        m.passed = r.u8() != 0;
        m.reason = r.text();
        break;
    default:
        return std::nullopt;
    }
    // The kind is set only once the switch has accepted it.
    m.kind = Message::Kind(kind);
    // atEnd() refuses trailing bytes, so a frame carrying more fields than its kind has is no
    // message.
    if (!r.valid() || !r.atEnd())
        return std::nullopt;
    return m;
}

std::optional<WorkerPlan> decodePlan(QByteArrayView payload)
{
    Reader r(payload);
    WorkerPlan plan;
    plan.parentPid = r.i64();
    plan.port = r.text();
    plan.script = r.bytes();
    plan.repeat = int(r.u32());
    plan.stopOnFailure = r.u8() != 0;
    plan.keepGoing = r.u8() != 0;
    plan.awaitAdmission = r.u8() != 0;
    // A repeat below 1 is refused along with short or overlong payloads.
    if (!r.valid() || !r.atEnd() || plan.repeat < 1)
        return std::nullopt;
    return plan;
}
