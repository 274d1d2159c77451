/*
 * Converts between QString and the library's windows-1252 byte strings. Decoding stops at the
 * first NUL or after capacity - 1 bytes, whichever comes first.
 */
#include "LibraryText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

QByteArray toLibraryText(const QString &text)
{
    QStringEncoder encoder("windows-1252");
    return encoder.encode(text);
}

QString fromLibraryText(const char *text, std::size_t capacity)
{
    if (text == nullptr || capacity == 0)
        return {};
    QStringDecoder decoder("windows-1252");
    return decoder.decode(QByteArrayView(text, qsizetype(strnlen(text, capacity - 1))));
}
