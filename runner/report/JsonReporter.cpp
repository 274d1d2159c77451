/*
 * Writes each step, and each port failure, as one compact JSON object on its own line, flushing
 * after every line so a reader sees it at once. toJson builds the step object used both by step
 * and by the tests. portFailed writes a smaller object, with ok false and an error key in place of
 * the step fields.
 */
#include "JsonReporter.h"

#include "ReportOutput.h"
#include "model/ShownText.h"
#include "model/StepRecord.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// One JSON line, its controls escaped as the queries' JSON has them.
QString jsonLine(const QJsonObject &object)
{
    return escapedJson(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

double rounded(double ms)
{
    // Rounds to a thousandth of a millisecond: 12.34567 ms becomes 12346 / 1000, which is 12.346.
    return qRound(ms * 1000) / 1000.0;
}

} // namespace

QJsonObject toJson(const StepRecord &step)
{
    QJsonObject o{
        {"port", step.port},      {"repetition", step.repetition},
        {"line", step.line},      {"step", step.step},
        {"ok", step.ok()},        {"outcome", outcomeName(step.outcome)},
        {"answer", step.answer},  {"expected", step.expected},
        {"ms", rounded(step.ms)},
    };
    // Optional keys appear only when nonempty. low, high and unit appear only for measured steps,
    // even if they are set on others.
    if (!step.note.isEmpty())
        o.insert("note", step.note);
    if (step.measured) {
        if (!step.low.isEmpty())
            o.insert("low", step.low);
        if (!step.high.isEmpty())
            o.insert("high", step.high);
        if (!step.unit.isEmpty())
            o.insert("unit", step.unit);
    }
    // The attempts array appears only when there were attempts; each entry carries its outcome,
    // answer, rounded ms and an optional note.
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

void JsonReporter::portFailed(const QString &port, const QString &what, const QString &error)
{
    print(out_, jsonLine({{"port", port}, {"ok", false}, {"step", what}, {"error", error}}));
    std::fflush(out_);
}

void JsonReporter::step(const StepRecord &step)
{
    print(out_, jsonLine(toJson(step)));
    std::fflush(out_);
}
