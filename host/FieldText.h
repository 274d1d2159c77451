// The text and number of an entry field, by the legacy conversion rules the
// bench keeps (not Qt's): what is trimmed, and which numbers are read.
#pragma once

#include <QString>

// Removes every leading and trailing character whose code is 32 or less
// (blanks and control characters); an all-blank text becomes empty.
QString Trim(const QString &text);

// An optional sign, then decimal digits or hexadecimal ones after "$", "x",
// "X", "0x" or "0X". Hexadecimal takes up to 32 bits and wraps into the signed
// range; decimal must fit in it. Anything else, empty included, throws
// EConvertError "'text' is not a valid integer value".
int StrToInt(const QString &text);
