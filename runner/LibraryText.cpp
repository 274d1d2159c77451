#include "LibraryText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace {

// Opening a converter is costly next to a step; both are stateless, so one each will do.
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

std::optional<QByteArray> toLibraryText(const QString &text)
{
    const QByteArray bytes = encoder().encode(text);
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
