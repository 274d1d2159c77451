// libFuzzer over what a check script's author writes: the script is parsed
// and checked whole, and every expectation of it is matched against an
// answer, as the runner does with what the device answered.
//
// The input is the script, then optionally NUL and the answer's bytes (the
// device's Windows-1252, cut to the buffer the library fills); without a NUL
// the expectations meet a few answers the simulator really gives.
#include "Expect.h"
#include "LibraryText.h"
#include "Zentu.h"
#include "script/Script.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// What the runner reads out of the library's buffer for this step.
QString answerFor(const Step &step, std::string_view bytes)
{
    const std::size_t size =
        operation(step.op).answer == AnswerKind::Event ? ZENTU_EVENT_SIZE : ZENTU_TEXT_SIZE;
    QByteArray buffer(qsizetype(size), '\0');
    std::memcpy(buffer.data(), bytes.data(), std::min(bytes.size(), size - 1));
    return fromLibraryText(buffer.constData(), size);
}

void checkStep(const Step &step)
{
    expect(!step.source.isEmpty() && step.source == step.source.trimmed());
    expect(std::none_of(step.source.begin(), step.source.end(), [](QChar c) {
        return c != u'\t' && (c.unicode() < 0x20 || c.unicode() == 0x7f);
    }));
    const Operation &op = operation(step.op);
    expect(op.answer == AnswerKind::Nothing || !step.expected().isEmpty());
    if (op.argument == ArgumentKind::Text)
        expect(!step.text.isEmpty());
    const Expectation &expectation = step.expectation;
    if (step.expectFailure)
        expect(expectation.kind() == Expectation::Kind::None);
    // An exact expectation holds for its own text.
    if (expectation.kind() == Expectation::Kind::Equals)
        expect(expectation.holds(expectation.describe().mid(3)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = input.find('\0');
    const QByteArray bytes(input.data(), qsizetype(std::min(nul, input.size())));
    const Script script = parseScript(bytes);

    // Every line is at most one step or one error, in the order written.
    const int lines = int(bytes.count('\n')) + 1;
    int last = 0;
    for (const Step &step : script.steps) {
        expect(step.line > last && step.line <= lines);
        last = step.line;
        checkStep(step);
    }
    last = -1;
    for (const ScriptError &error : script.errors) {
        expect(error.line > last && error.line <= lines && !error.message.isEmpty());
        last = error.line;
        expect(std::none_of(script.steps.begin(), script.steps.end(),
                            [&](const Step &step) { return step.line == error.line; }));
    }
    expect(!script.steps.isEmpty() || !script.errors.isEmpty());

    QList<std::string_view> answers;
    if (nul != input.npos)
        answers = {input.substr(nul + 1)};
    else
        answers = {"2.1.0", "5", "123", "ZENTU-SIM 2.1.0 simulated line interface",
                   "Discagem concluida 12P3"};
    for (const Step &step : script.steps) {
        if (step.expectation.kind() == Expectation::Kind::None)
            continue;
        for (std::string_view answer : answers)
            step.expectation.holds(answerFor(step, answer));
    }
    return 0;
}
