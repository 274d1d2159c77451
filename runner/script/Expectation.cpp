/*
 * Builds and checks what a step expects of its answer. Each factory checks the text after its
 * marker and, when it is sound, stores the parts as the script wrote them. holds later reads those
 * parts again against each answer, so limits and versions are parsed once to refuse a bad script
 * and again for every answer. decimalNumber, isUnit and compareVersions serve both the factories
 * and holds. A compiled RE2 sits in a shared pointer, so copies of one Expectation share it.
 */
#include "Expectation.h"

#include "model/EngineNote.h"

#include <QList>
#include <QRegularExpression>

#include <re2/re2.h>

std::optional<double> decimalNumber(const QString &text)
{
    // Accepts "5", "-5.", ".5" and "+0.25", but not ".", "1e3" or "5,3".
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    const QString trimmed = text.trimmed();
    if (!decimal.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed.toDouble();
}

QString typedNumber(const QString &text)
{
    // One comma between digits, as Portuguese writes the point; never a
    // thousands separator, which a list of limits has no use for.
    static const QRegularExpression comma(QStringLiteral("^\\s*[+-]?\\d+,\\d+\\s*$"));
    // Only text that matches is trimmed: "5,3 " becomes "5.3", while "1,234,5" or "abc" come back
    // unchanged and untrimmed.
    if (!comma.match(text).hasMatch())
        return text;
    QString dotted = text.trimmed();
    dotted.replace(u',', u'.');
    return dotted;
}

bool isUnit(const QString &text)
{
    // The lookahead counts the whole text, slash included, so "km/h" (4 characters) passes and a
    // 9-letter word fails.
    static const QRegularExpression unit(
        QStringLiteral("^(%|(?=.{1,8}$)[A-Za-zµΩ°]+(/[A-Za-zµΩ°]+)?)$"));
    return unit.match(text).hasMatch();
}

namespace {

std::optional<QList<qulonglong>> versionParts(const QString &text)
{
    // At most 9 digits a part keeps each part far inside qulonglong, so toULongLong below cannot
    // overflow.
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
    if (!dotted.match(text.trimmed()).hasMatch())
        return std::nullopt;
    QList<qulonglong> parts;
    for (const QString &part : text.trimmed().split(u'.'))
        parts.append(part.toULongLong());
    return parts;
}

} // namespace

std::optional<int> compareVersions(const QString &a, const QString &b)
{
    const auto x = versionParts(a), y = versionParts(b);
    if (!x || !y)
        return std::nullopt;
    // value(i) yields 0 past a list's end, so "2.1" and "2.1.0" compare equal; "2.10" against
    // "2.9" meets 10 > 9 at i = 1 and returns 1.
    for (qsizetype i = 0; i < std::max(x->size(), y->size()); ++i) {
        const qulonglong p = x->value(i), q = y->value(i);
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

Expectation Expectation::equals(const QString &text)
{
    Expectation e;
    e.parts_.kind = Kind::Equals;
    e.parts_.text = text;
    return e;
}

std::optional<Expectation> Expectation::matches(const QString &pattern, QString *error)
{
    // RE2 matches in time linear in the answer and recurses on neither the
    // expression nor the answer, whatever a script writes. UTF-8 makes a
    // character one unit, as the script's author counts them.
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    options.set_never_capture(true);
    // Held in a shared pointer, the compiled expression is shared by every copy of this
    // Expectation.
    auto regex = std::make_shared<const RE2>(pattern.toStdString(), options);
    if (!regex->ok()) {
        if (error)
            *error = QString::fromStdString(regex->error());
        return std::nullopt;
    }
    Expectation e;
    e.parts_.kind = Kind::Matches;
    e.parts_.text = pattern;
    e.regex_ = std::move(regex);
    return e;
}

std::optional<Expectation> Expectation::within(const QString &limits, QString *error)
{
    const qsizetype dots = limits.indexOf(QStringLiteral(".."));
    const QString low = limits.left(dots).trimmed();
    QString high = limits.mid(dots + 2).trimmed(), unit;
    // The unit is a word of its own after the high limit: "4..6 dB".
    static const QRegularExpression space(QStringLiteral("\\s"));
    // The first blank after at least one character splits "6 dB" into high "6" and unit "dB". The
    // check that ".." was found waits until below, so every bad form gets the same message.
    if (const qsizetype at = high.indexOf(space); at > 0) {
        unit = high.mid(at).trimmed();
        high.truncate(at);
    }
    const auto l = decimalNumber(low), h = decimalNumber(high);
    if (dots < 0 || !l || !h) {
        *error = QStringLiteral("limits are LOW..HIGH, decimal numbers, not '%1'").arg(limits);
        return std::nullopt;
    }
    if (!unit.isEmpty() && !isUnit(unit)) {
        *error = QStringLiteral("'%1' is no unit: a unit is %, or a word of up to 8 letters "
                                "(dB, mA, m/s)")
                     .arg(unit);
        return std::nullopt;
    }
    if (*l > *h) {
        *error = QStringLiteral("low limit %1 above high limit %2").arg(low, high);
        return std::nullopt;
    }
    Expectation e;
    // The limits are kept as text; holds parses them again, which cannot fail because they parsed
    // here.
    e.parts_ = {Kind::Within, {}, low, high, unit};
    return e;
}

std::optional<Expectation> Expectation::atLeastVersion(const QString &version, QString *error)
{
    if (!versionParts(version)) {
        *error = QStringLiteral("'%1' is no dotted version").arg(version);
        return std::nullopt;
    }
    Expectation e;
    e.parts_.kind = Kind::AtLeastVersion;
    e.parts_.low = version;
    return e;
}

bool Expectation::holds(const QString &answer, QString *note) const
{
    switch (parts_.kind) {
    case Kind::None:
        return true;
    case Kind::Equals:
        return answer == parts_.text;
    case Kind::Matches:
        // A partial match: the expression may match anywhere in the answer unless the script
        // anchors it with ^ and $.
        return RE2::PartialMatch(answer.toStdString(), *regex_);
    case Kind::Within: {
        const auto value = decimalNumber(answer);
        if (!value) {
            if (note)
                *note = noteText(EngineNote::NotANumber);
            return false;
        }
        // Both limits are inclusive: with 3..5, the answers "3" and "5" hold and "5.01" does not.
        // decimalNumber trims the answer, so " 4 " holds too.
        return *value >= *decimalNumber(parts_.low) && *value <= *decimalNumber(parts_.high);
    }
    case Kind::AtLeastVersion: {
        const auto order = compareVersions(answer, parts_.low);
        if (!order) {
            if (note)
                *note = noteText(EngineNote::NotADottedVersion);
            return false;
        }
        // The answer must not precede the limit: "2.1" holds against ">= 2.1.0", and "2.0.9" does
        // not.
        return *order >= 0;
    }
    }
    // Reached only for a kind that none of the cases above names.
    return false;
}
