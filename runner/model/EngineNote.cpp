/*
 * Turns EngineNote values into their names and back, through EngineNoteNames, where a value's
 * position in the array is its enum value.
 */
#include "EngineNote.h"

QString noteText(EngineNote note)
{
    // Made once: a silent unit notes one on every step.
    static const auto texts = [] {
        std::array<QString, EngineNoteNames.size()> all;
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = QString::fromLatin1(EngineNoteNames[i]);
        return all;
    }();
    // Indexes by the enum's value, so the enum's order must match EngineNoteNames.
    return texts[std::size_t(note)];
}

std::optional<EngineNote> engineNote(QStringView text)
{
    // Linear, case-sensitive exact match; any other text gives nullopt.
    for (std::size_t i = 0; i < EngineNoteNames.size(); ++i)
        if (text == QLatin1StringView(EngineNoteNames[i]))
            return EngineNote(i);
    return std::nullopt;
}
