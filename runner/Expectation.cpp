#include "Expectation.h"

Expectation Expectation::equals(const QString &text)
{
    Expectation e;
    e.kind_ = Kind::Equals;
    e.text_ = text;
    return e;
}

std::optional<Expectation> Expectation::matches(const QString &pattern, QString *error)
{
    Expectation e;
    e.kind_ = Kind::Matches;
    e.text_ = pattern;
    try {
        // wchar_t is UTF-32 here, so a character is one unit to the expression.
        e.regex_ = std::make_shared<const std::wregex>(pattern.toStdWString(),
                                                       std::regex_constants::ECMAScript);
    } catch (const std::regex_error &failure) {
        if (error)
            *error = QString::fromLocal8Bit(failure.what());
        return std::nullopt;
    }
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
        return std::regex_search(answer.toStdWString(), *regex_);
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
