/*
 * Escapes text for display so no control character reaches a reader raw. escapedText builds a
 * QString, appendEscaped writes the same escapes straight into UTF-8, and shownText and shownLine
 * use backslash as the only special character. escapedJson rewrites only DEL and C1 as JSON
 * escapes.
 */
#include "ShownText.h"

#include <QStringList>

#include <algorithm>

namespace {

// The line trace's escapes, which zentu-sim's `send` takes back.
QString controlEscape(char16_t c)
{
    // Tab, newline and carriage return get short forms; any other control becomes \x and two
    // upper-case hex digits, so 0x1b gives \x1B.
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
    // C0 below 0x20, DEL at 0x7f and C1 up to 0x9f; 0xa0 and above is printable.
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

void appendEscaped(std::string &utf8, QStringView text, std::string_view special)
{
    // special is a character or two: looked through inline, not by a call a character.
    const auto plain = [special](char16_t c) {
        // Plain means printable ASCII that is not in special.
        return c >= 0x20 && c < 0x7f &&
               std::find(special.begin(), special.end(), char(c)) == special.end();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (plain(c)) {
            // A run of plain ASCII goes over whole: most texts are one.
            qsizetype end = i + 1;
            while (end < text.size() && plain(text[end].unicode()))
                ++end;
            const size_t at = utf8.size();
            utf8.resize(at + size_t(end - i));
            for (qsizetype k = i; k < end; ++k)
                utf8[at + size_t(k - i)] = char(text[k].unicode());
            i = end - 1;
        } else if (c >= 0x20 && c < 0x7f) {
            utf8 += '\\';
            utf8 += char(c);
        } else if (isControl(c)) {
            utf8 += controlEscape(c).toStdString();
        } else {
            // A run of printable characters beyond ASCII goes over whole.
            qsizetype end = i + 1;
            // The run stops at any ASCII or control character; both halves of a surrogate pair are
            // 0xd800 or above, so toUtf8 sees whole pairs.
            while (end < text.size() && text[end].unicode() >= 0xa0)
                ++end;
            const QByteArray bytes = text.sliced(i, end - i).toUtf8();
            utf8.append(bytes.constData(), size_t(bytes.size()));
            i = end - 1;
        }
    }
}

QString shownText(const QString &text)
{
    return escapedText(text, u"\\");
}

QString shownLine(const QString &text)
{
    // "a  b\n\n c" splits to "a  b" and " c", simplifies to "a b" and "c", and joins as "a b; c";
    // lines left empty after simplifying are dropped.
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.simplified();
    lines.removeAll(QString());
    return shownText(lines.join(QStringLiteral("; ")));
}

QString escapedJson(const QByteArray &json)
{
    const QString text = QString::fromUtf8(json);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() >= 0x7f && c.unicode() <= 0x9f)
            out +=
                QStringLiteral("\\u00") + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        else
            out += c;
    }
    return out;
}
