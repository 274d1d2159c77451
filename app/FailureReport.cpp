/*
 * Turns whatever a guarded handler threw into the text of the error box. The message is converted
 * by ruleText, given the full-stop rule and converted back, then passed to notices.failure.
 */
#include "FailureReport.h"

#include "RuleText.h"
#include "Rules.h"

QString failureText(const QString &message)
{
    return fromRuleText(rules::withFullStop(ruleText(message)));
}

QString messageOf(const std::exception &failure)
{
    return QString::fromUtf8(failure.what());
}

void reportFailure(Notices &notices, std::exception_ptr failure)
{
    QString message;
    try {
        // Rethrowing is how the type behind an exception_ptr is learned.
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        message = messageOf(e);
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    notices.failure(failureText(message));
}
