#include "LibraryText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

std::optional<QByteArray> toLibraryText(const QString &text)
{
    QStringEncoder encoder("windows-1252");
    const QByteArray bytes = encoder.encode(text);
    // The encoder substitutes what it cannot map; only a faithful round trip counts.
    QStringDecoder decoder("windows-1252");
    if (encoder.hasError() || QString(decoder.decode(bytes)) != text)
        return std::nullopt;
    return bytes;
}

QString fromLibraryText(const char *text, std::size_t capacity)
{
    if (text == nullptr || capacity == 0)
        return {};
    QStringDecoder decoder("windows-1252");
    return decoder.decode(QByteArrayView(text, qsizetype(strnlen(text, capacity - 1))));
}
