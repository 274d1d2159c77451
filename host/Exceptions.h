// Failures that carry a message, as the failure report shows them.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

class Exception : public std::exception
{
public:
    explicit Exception(const QString &message) : message_(message), what_(message.toUtf8()) {}

    const QString &Message() const { return message_; }
    const char *what() const noexcept override { return what_.constData(); }

private:
    QString message_;
    QByteArray what_; // UTF-8, so that any std::exception's what() reads the same way
};

// A field that does not hold an integer.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};
