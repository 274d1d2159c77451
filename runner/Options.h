// zentu-run's command line.
#pragma once

#include <QString>
#include <QStringList>

struct Options
{
    QStringList ports;
    QString script;
    int jobs = 0; // 0: every port at once
    int repeat = 1;
    bool stopOnFailure = false;
    bool json = false;
    QString junit;
    QString traceDir;
    bool help = false;
    bool version = false;
    QString error; // a usage error, empty when the command line is sound
};

// arguments include the program name.
Options parseOptions(const QStringList &arguments);
QString helpText();
