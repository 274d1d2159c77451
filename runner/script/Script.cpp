/*
 * Turns a script file's bytes into steps, one a line, and collects every line's error instead of
 * stopping at the first. parseScript decodes and screens each line. parseStep then reads an
 * optional attempts prefix and '!', splits the rest into name, argument, marker and expectation,
 * and checks them against the operation's table row. Text arguments, and expected texts compared
 * with library answers, must convert to Windows-1252 through libraryBytes. Each line that is not
 * blank or a comment ends up either as an error or as a step.
 */
#include "Script.h"

#include "LibraryText.h"
#include "model/Outcome.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Views into the step's text: only what a step keeps becomes a string of its own.
struct Parts
{
    QStringView name;
    QStringView argument;
    QStringView marker; // "==", "~", "in", ">=" or empty
    QStringView expectation;
};

// The argument runs up to the first marker standing alone as a word.
Parts split(QStringView step)
{
    // For "testCom hello == world", name is "testCom", argument "hello", marker "==" and
    // expectation "world". Without a marker, the whole rest after the name is the argument.
    Parts parts;
    qsizetype i = 0;
    while (i < step.size() && !step[i].isSpace())
        ++i;
    parts.name = step.left(i);
    // Scanning starts after the name, so an operation name is never taken for a marker.
    while (i < step.size()) {
        while (i < step.size() && step[i].isSpace())
            ++i;
        qsizetype end = i;
        while (end < step.size() && !step[end].isSpace())
            ++end;
        const QStringView word = step.mid(i, end - i);
        if (word == u"==" || word == u"~" || word == u"in" || word == u">=") {
            parts.marker = word;
            parts.expectation = step.mid(end).trimmed();
            // The argument is everything between the name and the start of the marker, trimmed,
            // and it may hold several words.
            parts.argument = step.mid(parts.name.size(), i - parts.name.size()).trimmed();
            return parts;
        }
        i = end;
    }
    parts.argument = step.mid(parts.name.size()).trimmed();
    return parts;
}

std::optional<qint32> toNumber(QStringView text)
{
    bool ok = false;
    // Reading into 64 bits lets a value such as 2147483648 be read and then refused by the qint32
    // range check.
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<qint32>::min() ||
        value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// Nothing, with why in *why, when a character of text has no Windows-1252 byte.
std::optional<QByteArray> libraryBytes(QStringView text, QString *why)
{
    if (isAscii(text)) // the same bytes in Windows-1252
        return text.toLatin1();
    // The whole text is converted first. The loop below runs only to find the first character that
    // has no byte, so the message can name it.
    if (std::optional<QByteArray> bytes = exactLibraryText(text.toString()))
        return bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair counts as one character, so a character outside the BMP is named whole
        // rather than as half a pair.
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView character = text.mid(i, width);
        if (!exactLibraryText(character.toString())) {
            *why = QStringLiteral("'%1' cannot be sent as Windows-1252").arg(character);
            break;
        }
        i += width - 1;
    }
    return std::nullopt;
}

// Empty when the step is sound; else why not.
QString parseStep(QStringView text, Step &step)
{
    QStringView rest = text;
    // "3x getId": digits, an x, then blanks.
    qsizetype digits = 0;
    // Only ASCII digits count, so digits from other scripts never start an attempts prefix.
    while (digits < rest.size() && rest[digits].isDigit() && rest[digits].unicode() < 0x80)
        ++digits;
    if (digits > 0 && digits + 1 < rest.size() && rest[digits] == u'x' &&
        rest[digits + 1].isSpace()) {
        const QStringView written = rest.left(digits);
        const qlonglong count = written.toLongLong();
        // A run of digits too long for toLongLong reads as 0, so it is refused here along with the
        // others.
        if (count < 1 || count > MaxAttempts)
            return QStringLiteral("attempts are 1 to %1, not %2").arg(MaxAttempts).arg(written);
        step.attempts = int(count);
        qsizetype after = digits + 1;
        while (after < rest.size() && rest[after].isSpace())
            ++after;
        rest = rest.mid(after);
    }
    // '!' comes after any attempts prefix: "3x !getId" reads both, while "!3x getId" names an
    // unknown operation "3x".
    if (rest.startsWith(QLatin1Char('!'))) {
        step.expectFailure = true;
        rest = rest.mid(1).trimmed();
    }
    const Parts parts = split(rest);
    const Operation *op = findOperation(parts.name);
    // The name is empty only when nothing follows '!', because the line was trimmed and is not
    // empty.
    if (op == nullptr)
        return parts.name.isEmpty() ? QStringLiteral("missing operation after '!'")
                                    : QStringLiteral("unknown operation '%1'").arg(parts.name);
    step.op = op->id;
    const QStringView name = parts.name;
    if (op->argument == ArgumentKind::Question && step.expectFailure)
        return QStringLiteral("%1 cannot expect failure: the operator's answer is its outcome")
            .arg(name);

    switch (op->argument) {
    case ArgumentKind::None:
        if (!parts.argument.isEmpty())
            return QStringLiteral("%1 takes no argument").arg(name);
        break;
    case ArgumentKind::Number:
    case ArgumentKind::Milliseconds: {
        if (parts.argument.isEmpty())
            return QStringLiteral("%1 needs a number").arg(name);
        // Number and Milliseconds take exactly one word. A negative value is allowed only for
        // Number, so "setRXLevel -3" is read and "sleep -3" is refused.
        if (parts.argument.contains(QLatin1Char(' ')) || parts.argument.contains(QLatin1Char('\t')))
            return QStringLiteral("%1 takes one argument").arg(name);
        const std::optional<qint32> number = toNumber(parts.argument);
        if (!number || (op->argument == ArgumentKind::Milliseconds && *number < 0))
            return QStringLiteral("bad number '%1'").arg(parts.argument);
        step.number = *number;
        break;
    }
    case ArgumentKind::Text: {
        if (parts.argument.isEmpty())
            return QStringLiteral("%1 needs an argument").arg(name);
        QString why;
        std::optional<QByteArray> bytes = libraryBytes(parts.argument, &why);
        if (!bytes)
            return why;
        step.text = std::move(*bytes);
        break;
    }
    case ArgumentKind::Question:
        // A prompt's question is the whole rest: it has no expectation to
        // split off, and may hold "in" or "~" as words.
        step.question =
            (op->answer == AnswerKind::Verdict ? rest.mid(name.size()).trimmed() : parts.argument)
                .toString();
        if (step.question.isEmpty())
            return QStringLiteral("%1 needs a question").arg(name);
        // A prompt returns here, so words in its question that look like markers never reach the
        // expectation checks below.
        if (op->answer == AnswerKind::Verdict)
            return {};
        // ask is refused without a marker: "ask Serial?" is an error, while "ask Serial? ~ ^A" is
        // a step.
        if (parts.marker.isEmpty())
            return QStringLiteral("%1 needs an expectation: in, ==, ~ or >=").arg(name);
        break;
    }

    if (parts.marker.isEmpty())
        return {};
    // What the operator types crosses no library: any text may be expected of it.
    const bool typed = op->answer == AnswerKind::Value;
    // Markers belong only to Text, Event and Value answers, so a Truth step such as "isConnected
    // == true" is refused.
    if (op->answer != AnswerKind::Text && op->answer != AnswerKind::Event && !typed)
        return QStringLiteral("%1 answers no text to expect").arg(name);
    if (step.expectFailure)
        return QStringLiteral("a step expecting failure takes no expectation");
    if (parts.expectation.isEmpty())
        return QStringLiteral("nothing to expect after '%1'").arg(parts.marker);
    if (parts.marker == u"==") {
        // The text expected of a library answer must itself convert to Windows-1252. An operator's
        // typed answer has no such rule.
        if (QString why; !typed && !libraryBytes(parts.expectation, &why))
            return why;
        step.expectation = Expectation::equals(parts.expectation.toString());
        return {};
    }
    QString why;
    std::optional<Expectation> expectation;
    if (parts.marker == u"~") {
        expectation = Expectation::matches(parts.expectation.toString(), &why);
        if (!expectation)
            return QStringLiteral("bad regular expression: %1").arg(why);
    } else {
        // An Event answer may be matched with ~, but it cannot be measured with in or >=.
        if (op->answer != AnswerKind::Text && !typed)
            return QStringLiteral("%1 answers no value to measure").arg(name);
        const QString limits = parts.expectation.toString();
        expectation = parts.marker == u"in" ? Expectation::within(limits, &why)
                                            : Expectation::atLeastVersion(limits, &why);
        if (!expectation)
            return why;
    }
    step.expectation = *expectation;
    return {};
}

} // namespace

QString Step::expected() const
{
    const Operation &op = operation(this->op);
    switch (op.answer) {
    case AnswerKind::Truth:
        // A Truth step expects false exactly when it expects failure.
        return expectFailure ? QStringLiteral("false") : QStringLiteral("true");
    case AnswerKind::Text:
        if (expectFailure)
            return QStringLiteral("failure");
        return expectation.kind() == Expectation::Kind::None ? QStringLiteral("success")
                                                             : expectation.describe();
    case AnswerKind::Event:
        if (expectFailure)
            return QStringLiteral("no event");
        return expectation.kind() == Expectation::Kind::None
                   ? QStringLiteral("an event")
                   : QStringLiteral("an event ") + expectation.describe();
    case AnswerKind::Verdict:
        // A prompt always expects the operator's pass.
        return outcomeName(StepOutcome::Pass);
    case AnswerKind::Value:
        // ask always has an expectation here, because parseStep refuses an ask without a marker.
        return expectation.describe();
    case AnswerKind::Nothing:
        break;
    }
    return {};
}

const Step *Script::operatorStep() const
{
    // prompt and ask both take a Question argument, so the first of either one is returned.
    for (const Step &step : steps)
        if (operation(step.op).argument == ArgumentKind::Question)
            return &step;
    return nullptr;
}

Script parseScript(const QByteArray &bytes)
{
    Script script;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    int number = 0;
    // start <= size reads one extra, empty line after a final '\n'. Blank lines are skipped, so
    // that line adds nothing, and line numbers stay 1-based.
    for (qsizetype start = 0; start <= bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView bytesOfLine(bytes.constData() + start, end - start);
        start = end + 1;
        ++number;
        // A trailing '\r' is not counted, so a CRLF file gets the same limit as an LF file.
        if (bytesOfLine.size() - qsizetype(bytesOfLine.endsWith('\r')) > MaxLineBytes) {
            script.errors.append(
                {number, QStringLiteral("line longer than %1 bytes").arg(MaxLineBytes)});
            continue;
        }
        // Most lines are ASCII, which needs no decoder: no byte of a BOM or
        // of a malformed sequence is.
        QString line;
        if (isAscii(bytesOfLine)) {
            line = QString::fromLatin1(bytesOfLine).trimmed();
        } else {
            // Each line is decoded on its own; resetting the decoder keeps one line's state out of
            // the next.
            decoder.resetState();
            line = QString(decoder.decode(bytesOfLine)).trimmed();
            if (decoder.hasError()) {
                script.errors.append({number, QStringLiteral("not UTF-8")});
                continue;
            }
        }
        // trimmed() has already removed a '\r' and any surrounding blanks, so an indented '#'
        // still marks a comment.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The library would refuse it, and no report (XML least of all) could show it.
        if (std::any_of(line.begin(), line.end(), [](QChar c) {
                // Tab is the only control character allowed; DEL (0x7f) is refused along with the
                // range below 0x20.
                return c != u'\t' && (c.unicode() < 0x20 || c.unicode() == 0x7f);
            })) {
            script.errors.append({number, QStringLiteral("control character in the line")});
            continue;
        }
        Step step;
        step.line = number;
        step.source = line;
        const QString why = parseStep(line, step);
        if (!why.isEmpty())
            script.errors.append({number, why});
        else if (step.expectFailure && step.op == OperationId::Sleep)
            script.errors.append({number, QStringLiteral("sleep cannot fail")});
        else
            script.steps.append(std::move(step));
    }
    if (script.steps.isEmpty() && script.errors.isEmpty())
        script.errors.append({0, QStringLiteral("no steps")});
    return script;
}
