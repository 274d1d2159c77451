/*
 * Reads field text by the legacy conversion's rules. Trim strips every character up to code 32
 * from both ends. StrToInt takes an optional sign, a hex prefix ($, x, X or 0x) and ASCII digits,
 * and throws EConvertError on anything else.
 */
#include "FieldText.h"

#include "Exceptions.h"

#include <cstdint>
#include <optional>

namespace {

bool isControlOrBlank(QChar c)
{
    // Code points 0 to 32 count as blanks: space, tab, newline and every other C0 control.
    return c.unicode() <= 32;
}

// Only ASCII digits: the legacy conversion knows no other script.
int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (base == 16 && u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (base == 16 && u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

std::optional<int32_t> parseInteger(QStringView s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, or a sign or prefix with no digits after it, fails.
    if (i == n)
        return std::nullopt;

    // Decimal allows -2147483648 but only 2147483647 upward. Hex allows any 32-bit pattern.
    // Checking after each digit keeps value small enough never to overflow uint64_t.
    const uint64_t limit = base == 16 ? UINT32_MAX : negative ? uint64_t(INT32_MAX) + 1 : INT32_MAX;
    uint64_t value = 0;
    for (; i < n; ++i) {
        const int digit = digitValue(s[i], base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    // Two's complement wrap, as the legacy conversion does for "$FFFFFFFF" (-1).
    const uint32_t bits = negative ? 0u - uint32_t(value) : uint32_t(value);
    return int32_t(bits);
}

} // namespace

QString Trim(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isControlOrBlank(text[begin]))
        ++begin;
    while (end > begin && isControlOrBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

int StrToInt(const QString &text)
{
    if (const auto value = parseInteger(text))
        return *value;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
