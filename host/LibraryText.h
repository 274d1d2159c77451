// Text across the library boundary: Windows-1252 bytes there, QString here.
#pragma once

#include "Zentu.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

// A character outside Windows-1252 becomes SUB (0x1A), a control byte the
// library refuses, rather than '?', which would send a different text.
QByteArray toLibraryText(const QString &text);

// Nothing when a character has no Windows-1252 byte: a script must not send
// a text other than the one it names.
std::optional<QByteArray> exactLibraryText(const QString &text);

// Reads up to the first NUL, and never past capacity - 1 bytes.
QString fromLibraryText(const char *text, std::size_t capacity);

// An out-buffer lent to one library call, zeroed, on the heap at exactly the
// documented size; it is released on every way out of the scope that holds it.
class LibraryBuffer
{
public:
    explicit LibraryBuffer(std::size_t size = ZENTU_TEXT_SIZE)
        : size_(size), bytes_(std::make_unique<char[]>(size))
    {
    }

    char *data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // What the library wrote; read it only when the call's result says so.
    QString text() const { return fromLibraryText(bytes_.get(), size_); }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};
