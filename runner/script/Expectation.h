// What a step expects of its answer: nothing more than success, the exact
// text (==), a match of an RE2 regular expression (~), a number within
// inclusive limits (in LOW..HIGH, a unit after them) or a dotted version at
// least (>=).
#pragma once

#include "model/ExpectedAnswer.h"

#include <QString>

#include <memory>
#include <optional>

namespace re2 {
class RE2;
}

class Expectation
{
public:
    using Kind = ExpectedAnswer::Kind;

    Expectation() = default;
    static Expectation equals(const QString &text);
    // Nothing, with the reason in error, when the text after the marker is unsound.
    static std::optional<Expectation> matches(const QString &pattern, QString *error);
    static std::optional<Expectation> within(const QString &limits, QString *error);
    static std::optional<Expectation> atLeastVersion(const QString &version, QString *error);

    Kind kind() const { return parts_.kind; }
    // A measurement: its answer is recorded with its limits.
    bool measures() const { return kind() == Kind::Within || kind() == Kind::AtLeastVersion; }
    QString low() const { return parts_.low; }
    QString high() const { return parts_.high; }
    // What the limits are in ("dB", "mA", "%"); empty when they name nothing.
    QString unit() const { return parts_.unit; }
    // What it expects, in parts, for a front end to say.
    const ExpectedAnswer &parts() const { return parts_; }

    // True when answer meets it. When it does not and there is more to say
    // than the answer and the expectation, note says so ("not a number").
    bool holds(const QString &answer, QString *note = nullptr) const;
    // "== TEXT", "~ REGEX", "in 3..5", "in 4..6 dB", ">= 2.1.0" or empty.
    QString describe() const { return parts_.describe(); }

private:
    ExpectedAnswer parts_;
    std::shared_ptr<const re2::RE2> regex_;
};

// A unit a measurement may name: "%", or up to 8 letters (µ, Ω and ° among
// them), a '/' between two ("m/s").
bool isUnit(const QString &text);
// A decimal number, as a device or a script writes it: digits, one point at most, a sign.
std::optional<double> decimalNumber(const QString &text);
// A number as a person types one, "5,3" as well as "5.3": in the form
// decimalNumber reads. Any other text as it is.
QString typedNumber(const QString &text);
// Dotted version order: 2.10 after 2.9; a missing part counts as 0.
// Nothing when a or b is no dotted version.
std::optional<int> compareVersions(const QString &a, const QString &b);
