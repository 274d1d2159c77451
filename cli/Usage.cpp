#include "Usage.h"

#include <QCommandLineParser>

#include <cstdio>

void printError(const QString &text)
{
    std::fprintf(stderr, "zentu-run: %s\n", qPrintable(text));
}

int usage(const QString &text, const QString &command)
{
    printError(text);
    if (command.isEmpty())
        std::fprintf(stderr, "Try 'zentu-run --help'.\n");
    else
        std::fprintf(stderr, "Try 'zentu-run %s --help'.\n", qPrintable(command));
    return UsageError;
}

QString usageError(const QCommandLineParser &parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return QStringLiteral("unknown option %1%2")
            .arg(unknown.first().size() == 1 ? "-" : "--", unknown.first());
    static const QString missing = QStringLiteral("Missing value after '");
    QString text = parser.errorText();
    if (text.startsWith(missing))
        return text.mid(missing.size()).chopped(2) + QStringLiteral(" needs a value");
    if (text.endsWith(u'.'))
        text.chop(1);
    return text.left(1).toLower() + text.mid(1);
}
