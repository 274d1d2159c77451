/*
 * Both functions convert with ruleText, apply the rules function, and convert back with
 * fromRuleText, including for the error message.
 */
#include "FieldText.h"

#include "Exceptions.h"
#include "RuleText.h"
#include "Rules.h"

QString Trim(const QString &text)
{
    return fromRuleText(rules::trimmed(ruleText(text)));
}

int StrToInt(const QString &text)
{
    if (const auto value = rules::toInt32(ruleText(text)))
        return *value;
    throw EConvertError(fromRuleText(rules::notAnInteger(ruleText(text))));
}
