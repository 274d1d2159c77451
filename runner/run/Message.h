// What a worker and its parent tell each other through their pipes: frames of
// a length and a kind, texts as their UTF-16 code units, so that every byte
// of every answer comes through as it was and nothing is parsed as text.
#pragma once

#include "model/StepRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The parent's plan for one port, the worker's only input.
struct WorkerPlan
{
    qint64 parentPid = 0; // a worker whose parent is already gone ends
    QString port;
    QByteArray script; // the script file's bytes, parsed again by the worker
    int repeat = 1;
    bool stopOnFailure = false;
    bool keepGoing = false; // a silent unit runs every step, not aborted after two
    // Once it has read the unit, the worker waits for an Admission before the first step.
    bool awaitAdmission = false;
};

struct Message
{
    // Question: the worker waits on its operator for step index; Answer is
    // what the operator said. Admission: whether the unit read is to be
    // tested (passed), else why not (reason). Answer and Admission are the
    // frames the engine sends after the plan.
    enum class Kind : std::uint8_t {
        Opened = 1,
        OpenFailed,
        Step,
        End,
        Question,
        Answer,
        Admission
    };
    Kind kind = Kind::End;
    QString error;              // OpenFailed: the library's error text
    QString firmware, deviceId; // Opened: what the device says of itself
    // Step and Question: which of the script's steps; Step: what came of it.
    int index = 0;
    int repetition = 1;
    StepOutcome outcome = StepOutcome::Fail;
    QString answer;
    QString note;
    double ms = 0;
    QList<AttemptRecord> attempts;
    RunStatus status = RunStatus::Complete; // End
    QString reason;                         // End: why it was aborted; Admission: why refused
    bool passed = false; // Answer: a prompt's (an ask's is in answer); Admission: admitted
};

// A whole frame, its length first.
QByteArray encode(const Message &message);
QByteArray encode(const WorkerPlan &plan);

// Frames one at a time from what a pipe gave, in whatever pieces it gave them.
class FrameReader
{
public:
    void append(const char *bytes, qsizetype size) { pending_.append(bytes, size); }
    // The next whole frame's payload, or nothing until more comes. A frame
    // longer than MaxFrame means the other side is not a worker: broken().
    std::optional<QByteArrayView> next();
    bool broken() const { return broken_; }
    // Bytes received and not yet a whole frame.
    qsizetype pending() const { return pending_.size() - read_; }

    static constexpr std::uint32_t MaxFrame = 64 * 1024 * 1024;

private:
    QByteArray pending_;
    qsizetype read_ = 0;
    bool broken_ = false;
};

// Nothing when payload is no message (a broken or foreign writer).
std::optional<Message> decodeMessage(QByteArrayView payload);
std::optional<WorkerPlan> decodePlan(QByteArrayView payload);
