// What the engine notes beside a step's answer, or gives as why a unit's run
// ended before its last step. The records hold these words and every front
// end reads them back, so each is named here once and never changes.
#pragma once

#include "Outcome.h"

#include <QString>

#include <array>
#include <optional>

enum class EngineNote {
    NoAnswer,              // a silent device, the line still there
    LineDead,              // the line gone
    Refused,               // the device refused the operation, or the front end the unit
    NotANumber,            // a measurement's answer
    NotADottedVersion,     // a version's answer
    StoppedAtFirstFailure, // --stop-on-failure
};
inline constexpr std::array<const char *, 6> EngineNoteNames = {"no answer",
                                                                "line dead",
                                                                statusWord(RunStatus::Refused),
                                                                "not a number",
                                                                "not a dotted version",
                                                                "stopped at its first failure"};

static_assert(EngineNoteNames.size() == std::size_t(EngineNote::StoppedAtFirstFailure) + 1);

QString noteText(EngineNote note);
// The note a text is; none for any other text (a device's own words).
std::optional<EngineNote> engineNote(QStringView text);
