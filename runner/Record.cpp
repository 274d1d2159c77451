/*
 * Converts worker records to and from one-line JSON objects and maps step outcomes and run
 * statuses to the names those lines carry. toJsonLine starts from a step's fields, built by
 * toJson, and adds the kind and the fields that kind carries. fromJsonLine reads the kind first
 * and fills only that kind's fields, leaving the rest at their defaults. Each name reader falls
 * back to a fixed value on an unknown name, so any text yields a definite outcome or status.
 */
#include "Record.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// These strings are the "kind" values that fromJsonLine compares against, so the two must change
// together.
const char *kindName(Record::Kind kind)
{
    switch (kind) {
    case Record::Kind::Opened:
        return "opened";
    case Record::Kind::OpenFailed:
        return "openFailed";
    case Record::Kind::Step:
        return "step";
    case Record::Kind::End:
        return "end";
    }
    // Reached only for a value outside the enum; such a record is written with an empty kind,
    // which fromJsonLine reads as invalid.
    return "";
}

// Keeps three decimals of milliseconds: 12.34567 becomes 12345.67, rounds to 12346, and is written
// as 12.346.
double rounded(double ms)
{
    return qRound(ms * 1000) / 1000.0;
}

RunStatus statusFromName(const QString &name)
{
    if (name == u"complete")
        return RunStatus::Complete;
    if (name == u"aborted")
        return RunStatus::Aborted;
    // A missing or unknown status reads as Interrupted, the status also given to an unreadable
    // line.
    return RunStatus::Interrupted;
}

} // namespace

QString outcomeName(StepOutcome outcome)
{
    switch (outcome) {
    case StepOutcome::Pass:
        return QStringLiteral("pass");
    case StepOutcome::Fail:
        return QStringLiteral("fail");
    case StepOutcome::Error:
        return QStringLiteral("error");
    }
    return {};
}

StepOutcome outcomeFromName(const QString &name)
{
    if (name == u"pass")
        return StepOutcome::Pass;
    if (name == u"fail")
        return StepOutcome::Fail;
    // Any name but pass or fail, an absent field included, reads as Error.
    return StepOutcome::Error;
}

QString statusName(RunStatus status)
{
    switch (status) {
    case RunStatus::Complete:
        return QStringLiteral("complete");
    case RunStatus::Aborted:
        return QStringLiteral("aborted");
    case RunStatus::Interrupted:
        return QStringLiteral("interrupted");
    }
    return {};
}

QJsonObject toJson(const StepRecord &step)
{
    QJsonObject o{
        {"port", step.port},      {"repetition", step.repetition},
        {"line", step.line},      {"step", step.step},
        {"ok", step.ok()},        {"outcome", outcomeName(step.outcome)},
        {"answer", step.answer},  {"expected", step.expected},
        {"ms", rounded(step.ms)},
    };
    // An empty note is left out; fromJsonLine reads an absent note as empty, so the value comes
    // back unchanged.
    if (!step.note.isEmpty())
        o.insert("note", step.note);
    // Limits are written only for a measurement, and fromJsonLine sets measured from the presence
    // of low or high, so a measurement with both limits empty reads back as not measured.
    if (step.measured) {
        if (!step.low.isEmpty())
            o.insert("low", step.low);
        if (!step.high.isEmpty())
            o.insert("high", step.high);
    }
    if (!step.attempts.isEmpty()) {
        QJsonArray attempts;
        for (const AttemptRecord &a : step.attempts) {
            QJsonObject attempt{
                {"outcome", outcomeName(a.outcome)}, {"answer", a.answer}, {"ms", rounded(a.ms)}};
            if (!a.note.isEmpty())
                attempt.insert("note", a.note);
            attempts.append(attempt);
        }
        o.insert("attempts", attempts);
    }
    return o;
}

QByteArray toJsonLine(const Record &record)
{
    // Only a step starts from the step's fields; other kinds start empty and get just their own
    // fields below.
    QJsonObject o = record.kind == Record::Kind::Step ? toJson(record.step) : QJsonObject{};
    o.insert("kind", kindName(record.kind));
    if (record.kind == Record::Kind::OpenFailed)
        o.insert("error", record.error);
    if (record.kind == Record::Kind::Opened) {
        o.insert("firmware", record.firmware);
        o.insert("deviceId", record.deviceId);
    }
    if (record.kind == Record::Kind::End) {
        o.insert("status", statusName(record.status));
        if (!record.reason.isEmpty())
            o.insert("reason", record.reason);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

Record fromJsonLine(const QByteArray &line, bool *valid)
{
    Record record;
    // Text that is not a JSON object gives an empty object, whose missing kind falls to the
    // invalid branch.
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QString kind = o.value("kind").toString();
    *valid = true;
    if (kind == u"opened") {
        record.kind = Record::Kind::Opened;
        record.firmware = o.value("firmware").toString();
        record.deviceId = o.value("deviceId").toString();
    } else if (kind == u"openFailed") {
        record.kind = Record::Kind::OpenFailed;
        record.error = o.value("error").toString();
    } else if (kind == u"step") {
        record.kind = Record::Kind::Step;
        StepRecord &s = record.step;
        s.port = o.value("port").toString();
        // A missing repetition reads as 1, the StepRecord default, not 0.
        s.repetition = o.value("repetition").toInt(1);
        s.line = o.value("line").toInt();
        s.step = o.value("step").toString();
        s.outcome = outcomeFromName(o.value("outcome").toString());
        s.answer = o.value("answer").toString();
        s.expected = o.value("expected").toString();
        s.note = o.value("note").toString();
        s.ms = o.value("ms").toDouble();
        s.low = o.value("low").toString();
        s.high = o.value("high").toString();
        s.measured = o.contains("low") || o.contains("high");
        for (const QJsonValue &v : o.value("attempts").toArray()) {
            const QJsonObject a = v.toObject();
            // Values follow AttemptRecord's declaration order: outcome, answer, note, ms.
            s.attempts.append({outcomeFromName(a.value("outcome").toString()),
                               a.value("answer").toString(), a.value("note").toString(),
                               a.value("ms").toDouble()});
        }
    } else if (kind == u"end") {
        // The kind is left as is here: Record's default kind is already End.
        record.status = statusFromName(o.value("status").toString());
        record.reason = o.value("reason").toString();
    } else {
        *valid = false;
        record.status = RunStatus::Interrupted;
    }
    return record;
}
