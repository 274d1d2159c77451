#include "Expectation.h"

#include <re2/re2.h>

Expectation Expectation::equals(const QString &text)
{
    Expectation e;
    e.kind_ = Kind::Equals;
    e.text_ = text;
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
    auto regex = std::make_shared<const RE2>(pattern.toStdString(), options);
    if (!regex->ok()) {
        if (error)
            *error = QString::fromStdString(regex->error());
        return std::nullopt;
    }
    Expectation e;
    e.kind_ = Kind::Matches;
    e.text_ = pattern;
    e.regex_ = std::move(regex);
    return e;
}

bool Expectation::holds(const QString &answer) const
{
    switch (kind_) {
    case Kind::None:
        return true;
    case Kind::Equals:
        return answer == text_;
    case Kind::Matches:
        return RE2::PartialMatch(answer.toStdString(), *regex_);
    }
    return false;
}

QString Expectation::describe() const
{
    switch (kind_) {
    case Kind::None:
        return {};
    case Kind::Equals:
        return QStringLiteral("== ") + text_;
    case Kind::Matches:
        return QStringLiteral("~ ") + text_;
    }
    return {};
}
