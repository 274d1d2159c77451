/*
 * Chooses and installs the language of the texts. languageOfLocale reads the environment and
 * languageNamed parses the --lang value. useLanguage installs the one embedded translator and
 * records the choice in current, which currentLanguage and languageTag read; current stays English
 * until a Portuguese translation loads and installs.
 */
#include "Language.h"

#include <QCoreApplication>
#include <QTranslator>

namespace {

Language current = Language::English;

} // namespace

Language languageOfLocale()
{
    // The first variable that is set decides, and later ones are not read: LC_ALL=C with
    // LANG=pt_BR gives English.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value.startsWith("pt") ? Language::Portuguese : Language::English;
    }
    return Language::English;
}

std::optional<Language> languageNamed(const QString &name)
{
    if (name == u"en")
        return Language::English;
    if (name == u"pt_BR" || name == u"pt-BR" || name == u"pt")
        return Language::Portuguese;
    return std::nullopt;
}

bool useLanguage(Language language)
{
    // One translator for the process: a second call replaces the first's.
    static QTranslator translator;
    QCoreApplication::removeTranslator(&translator);
    // Reset to English before loading, so a failed load leaves current matching the English texts.
    current = Language::English;
    if (language == Language::English)
        return true;
    // Both loading the embedded file and installing it must succeed; otherwise the call returns
    // false and the language stays English.
    if (!translator.load(QStringLiteral(":/zentu/translations/zentu_pt_BR.qm")) ||
        !QCoreApplication::installTranslator(&translator))
        return false;
    current = language;
    return true;
}

Language currentLanguage()
{
    return current;
}

QString languageTag()
{
    return current == Language::Portuguese ? QStringLiteral("pt-BR") : QStringLiteral("en");
}
