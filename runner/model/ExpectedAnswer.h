// What an answer is checked against, in parts: what a front end tells the
// operator, in its own words, without reading a described text back apart.
#pragma once

#include <QString>

struct ExpectedAnswer
{
    // Nothing more than success, the exact text (==), a match of a regular
    // expression (~), a number within inclusive limits (in), a dotted
    // version at least (>=).
    enum class Kind { None, Equals, Matches, Within, AtLeastVersion };
    Kind kind = Kind::None;
    QString text; // Equals: the text; Matches: the expression
    QString low;  // Within: the low limit; AtLeastVersion: the version
    QString high; // Within: the high limit
    QString unit; // Within: what the limits are in; empty when they name nothing

    // As the records keep it: "== TEXT", "~ REGEX", "in 3..5", "in 4..6 dB",
    // ">= 2.1.0" or empty.
    QString describe() const;
};
