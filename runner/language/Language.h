// The language the report and the queries' tables are written in: English,
// the source's, or Brazilian Portuguese from the embedded translation.
#pragma once

#include <QString>

#include <optional>

enum class Language { English, Portuguese };

// By the locale, as setlocale() reads it for messages: LC_ALL, else
// LC_MESSAGES, else LANG. Portuguese when it starts with "pt"; English
// otherwise, unset and "C" included.
Language languageOfLocale();
// --lang's value: pt_BR (or pt, pt-BR) or en; none for anything else.
std::optional<Language> languageNamed(const QString &name);

// Installs the language's translation in the application, which must exist.
// False when its translation cannot be loaded (the texts stay English).
bool useLanguage(Language language);
// The language installed last, by useLanguage.
Language currentLanguage();
// Its tag for <html lang>: "en" or "pt-BR".
QString languageTag();
