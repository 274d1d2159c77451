// zentu-run's command line.
#pragma once

#include "front/RunSetup.h"

#include <QMap>
#include <QString>
#include <QStringList>

struct Options
{
    FrontOptions front; // what both front ends take, and the station file may give
    int jobs = 0;       // 0: every port at once
    int repeat = 1;
    bool stopOnFailure = false;
    bool keepGoing = false;
    bool json = false;
    QString junit;
    QString error; // a usage error, empty when the command line is sound
};

// arguments include the program name. What the station file may give (the
// ports, the script, the records) is checked with it (mergeStationFile).
Options parseOptions(const QStringList &arguments);

// Every command's usage, then the run's options.
QString helpText();
