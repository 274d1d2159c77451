/*
 * Prints an error on standard error, points to the right command's help, and returns UsageError
 * for the program to exit with.
 */
#include "Usage.h"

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
