// Text for people (a terminal, JUnit, a table): every control character (C0,
// DEL, C1) as \t \n \r or \xHH, and '\' doubled, so no device text acts on a
// terminal.
#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

bool isControl(char16_t c);
QString shownText(const QString &text);
// A message of several lines (libpq writes some so) on one: each line's
// spaces simplified, the lines joined by "; ", as shownText.
QString shownLine(const QString &text);
// Every control as shownText writes it, and a backslash before each
// character of special.
QString escapedText(const QString &text, QStringView special);
// The same, appended to utf8 as UTF-8: what a report writes per step, without
// a QString of its own in between.
void appendEscaped(std::string &utf8, QStringView text, std::string_view special);
// JSON as QJsonDocument writes it, with DEL and the C1 controls as \u00XX too
// (Qt escapes C0 but writes those raw). Outside its strings JSON holds no such
// character, so only strings change, and a reader gets the text back exact.
QString escapedJson(const QByteArray &json);
