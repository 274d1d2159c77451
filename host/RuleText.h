// QString across the plain rules of Rules.h: both are UTF-16, so nothing is
// converted, only viewed or copied.
#pragma once

#include <QString>

#include <string_view>

inline std::u16string_view ruleText(const QString &text)
{
    return {reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())};
}

inline QString fromRuleText(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}
