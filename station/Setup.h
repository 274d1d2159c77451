// zentu-station's command line: what it gives to the set-up both front ends
// share, and what only the window takes.
#pragma once

#include "front/RunSetup.h"

#include <QString>

struct StationOptions
{
    FrontOptions front;
    double scale = 0; // 0: the desktop's
    bool fullscreen = false;
    QString error;
};

// arguments include the program name.
StationOptions parseStationOptions(const QStringList &arguments);
QString stationHelpText();
// What only the window refuses, after the set-up: empty, or why.
QString stationRefusal(const MergedSetup &merged);
