// What a step expects of its answer: nothing more than success, the exact
// text (==), or a match of an RE2 regular expression (~).
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace re2 {
class RE2;
}

class Expectation
{
public:
    enum class Kind { None, Equals, Matches };

    Expectation() = default;
    static Expectation equals(const QString &text);
    // Nothing, with the reason in error, when pattern is no valid expression.
    static std::optional<Expectation> matches(const QString &pattern, QString *error);

    Kind kind() const { return kind_; }
    bool holds(const QString &answer) const;
    // "== TEXT", "~ REGEX" or empty.
    QString describe() const;

private:
    Kind kind_ = Kind::None;
    QString text_;
    std::shared_ptr<const re2::RE2> regex_;
};
