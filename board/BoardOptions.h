// zentu-board's command line.
#pragma once

#include "LineReader.h"

#include <QHostAddress>

struct BoardOptions
{
    ReaderOptions reader;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8080;
    bool help = false, version = false;
};

// Empty, or what is wrong with arguments (the program's name first).
QString parseBoardOptions(const QStringList &arguments, BoardOptions &options);

extern const char BoardUsage[];
