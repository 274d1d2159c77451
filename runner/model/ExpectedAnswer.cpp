/*
 * Turns an expectation into the one-line text the records keep.
 */
#include "ExpectedAnswer.h"

QString ExpectedAnswer::describe() const
{
    switch (kind) {
    case Kind::None:
        return {};
    case Kind::Equals:
        return QStringLiteral("== ") + text;
    case Kind::Matches:
        return QStringLiteral("~ ") + text;
    case Kind::Within:
        // Low 4, high 6 and unit dB give "in 4..6 dB"; an empty unit adds no trailing space.
        return QStringLiteral("in ") + low + QStringLiteral("..") + high +
               (unit.isEmpty() ? QString() : u' ' + unit);
    case Kind::AtLeastVersion:
        return QStringLiteral(">= ") + low;
    }
    return {};
}
