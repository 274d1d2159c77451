// zentu-run's command line.
#pragma once

#include "Interlock.h"

#include <QMap>
#include <QString>
#include <QStringList>

struct Options
{
    QStringList ports;
    QMap<QString, QString> serials; // port: the serial number on its unit's label
    QString station;                // empty: not given (the station file's, else the host name)
    QString operatorName;
    QString db;      // the local SQLite file
    QString central; // a postgresql:// URI: the server runs are forwarded to
    QString script;
    int jobs = 0; // 0: every port at once
    int repeat = 1;
    bool stopOnFailure = false;
    bool keepGoing = false;
    QList<Requirement> requirements; // --requires: what a unit must have passed, all of it
    bool json = false;
    QString junit;
    QString traceDir;
    bool help = false;
    bool version = false;
    QString error; // a usage error, empty when the command line is sound
};

// arguments include the program name. What the station file may give (the
// ports, the script, the records) is checked by withStationFile.
Options parseOptions(const QStringList &arguments);

struct StationFile;
// The station file under the command line: its fixtures' ports, its script,
// records, name when the command line gives none; a label that breaks its
// serial pattern, or no operator where it wants one, is a usage error.
// Then what must be there. Empty, or the usage error.
QString withStationFile(Options &options, const StationFile &file);
// Every command's usage, then the run's options.
QString helpText();
