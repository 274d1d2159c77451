#include "LibraryText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace {

// Opening a converter is costly next to a library call; both are stateless and
// used from one thread only (the bench's UI thread, a runner's worker), so one
// each will do.
QStringEncoder &encoder()
{
    static QStringEncoder e("windows-1252", QStringConverter::Flag::Stateless);
    return e;
}

QStringDecoder &decoder()
{
    static QStringDecoder d("windows-1252", QStringConverter::Flag::Stateless);
    return d;
}

// ASCII is the same in Windows-1252: most texts need no converter at all.
bool isAscii(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

QByteArray toLibraryText(const QString &text)
{
    if (isAscii(text))
        return text.toLatin1();
    return encoder().encode(text);
}

std::optional<QByteArray> exactLibraryText(const QString &text)
{
    if (isAscii(text))
        return text.toLatin1();
    const QByteArray bytes = toLibraryText(text);
    // The encoder substitutes what it cannot map; only a faithful round trip counts.
    if (QString(decoder().decode(bytes)) != text)
        return std::nullopt;
    return bytes;
}

QString fromLibraryText(const char *text, std::size_t capacity)
{
    if (text == nullptr || capacity == 0)
        return {};
    const QByteArrayView bytes(text, qsizetype(strnlen(text, capacity - 1)));
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    return decoder().decode(bytes);
}
