// zentu-station's command line, and what a station runs with: the command
// line over the station file.
#pragma once

#include "StationFile.h"

#include <QList>
#include <QString>
#include <QStringList>

struct StationOptions
{
    QStringList ports;
    QStringList db;
    QString station; // empty: not given
    QString operatorName;
    QString traceDir;
    double scale = 0; // 0: the desktop's
    bool fullscreen = false;
    QString script; // empty: not given
    bool help = false;
    bool version = false;
    QString error;
};

// arguments include the program name.
StationOptions parseStationOptions(const QStringList &arguments);
QString stationHelpText();

struct StationSetup
{
    QString station;
    QString operatorName;
    QList<Fixture> fixtures;
    QString script;
    QString db;      // the local SQLite file; empty: no records
    QString central; // a server the runs are forwarded to
    QString serialPattern;
    bool operatorRequired = false;
    QString traceDir;
    double scale = 0;
    bool fullscreen = false;
    QString error; // empty when the station can start
};

StationSetup stationSetup(const StationOptions &options, const StationFile &file);
