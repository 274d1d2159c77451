// Text across the library boundary: Windows-1252 bytes there, QString here.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// Nothing when a character has no Windows-1252 byte: a script must not send
// a text other than the one it names.
std::optional<QByteArray> toLibraryText(const QString &text);

// Reads up to the first NUL, and never past capacity - 1 bytes.
QString fromLibraryText(const char *text, std::size_t capacity);
