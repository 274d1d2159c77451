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

} // namespace

QByteArray toLibraryText(const QString &text)
{
    return encoder().encode(text);
}

std::optional<QByteArray> exactLibraryText(const QString &text)
{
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
    return decoder().decode(QByteArrayView(text, qsizetype(strnlen(text, capacity - 1))));
}
