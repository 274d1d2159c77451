#include "ShownText.h"

namespace {

// The line trace's escapes, which zentu-sim's `send` takes back.
QString controlEscape(char16_t c)
{
    switch (c) {
    case '\t':
        return QStringLiteral("\\t");
    case '\n':
        return QStringLiteral("\\n");
    case '\r':
        return QStringLiteral("\\r");
    }
    return QStringLiteral("\\x") + QString::number(c, 16).rightJustified(2, u'0').toUpper();
}

} // namespace

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

QString escapedText(const QString &text, QStringView special)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (isControl(c.unicode())) {
            out += controlEscape(c.unicode());
        } else {
            if (special.contains(c))
                out += u'\\';
            out += c;
        }
    }
    return out;
}

QString shownText(const QString &text)
{
    return escapedText(text, u"\\");
}
