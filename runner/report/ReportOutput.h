// What the reports share: text written to a stream as UTF-8.
#pragma once

#include <QString>

#include <cstdio>

inline void print(std::FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}
