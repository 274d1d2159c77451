#include "FailureReport.h"

QString failureText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString messageOf(const std::exception &failure)
{
    return QString::fromUtf8(failure.what());
}

void reportFailure(Notices &notices, std::exception_ptr failure)
{
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        message = messageOf(e);
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    notices.failure(failureText(message));
}
