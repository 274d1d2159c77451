// What zentu-run and zentu-station make of their command line and the station
// file before a unit runs, in one place: so the window refuses what the runner
// refuses, in the same words.
#pragma once

#include "FrontEnd.h"
#include "Interlock.h"
#include "StationFile.h"
#include "model/Station.h"
#include "records/Results.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What a front end's command line gives; empty: not given.
struct FrontOptions
{
    QStringList ports;
    QMap<QString, QString> serials; // port: the serial on its unit's label
    QString station;
    QString operatorName;
    QStringList db; // --db as given: a file, a server, or one of each
    QString script;
    QString traceDir;
    QList<Requirement> requirements;
    QString stationFile; // --station-file; empty: the system's and the user's
    // The window asks the operator's name itself; a terminal run must be given it.
    bool operatorAsked = false;
    bool help = false;
    bool version = false;
};

// Why a front end will not run, as it says so on standard error.
struct StartRefusal
{
    QString error;            // said as "PROGRAM: error"; empty: none
    QStringList scriptErrors; // "FILE:LINE: why", said as they are
    bool usage = false;       // the options' or the station file's: where the help is follows

    bool refused() const { return !error.isEmpty() || !scriptErrors.isEmpty(); }
};

// The command line over the station file: what a run takes from each.
struct MergedSetup
{
    QString station;
    QString operatorName;
    QList<Fixture> fixtures; // the ports, named as the station file names them
    QMap<QString, QString> serials;
    QString script;
    QString db;      // the local SQLite file; empty: no records
    QString central; // a server runs are forwarded to
    QString serialPattern;
    bool operatorRequired = false;
    QList<Requirement> requirements;
    QString traceDir;

    QStringList ports() const;
};

// A merge the station file and the options agree on; else the refusal.
MergedSetup mergeStationFile(const FrontOptions &options, const StationFile &file,
                             StartRefusal &refusal);

// Everything a run needs, made from a merge: the script read, the records
// opened, the trace directory made.
struct RunSetup
{
    MergedSetup merged;
    Station station;
    LoadedScript loaded;                 // its script is sound
    std::unique_ptr<ResultsDatabase> db; // none: no records

    const Script &script() const { return *loaded.script; }
};

// From a parsed command line to the merge, as every front end goes: its
// usage error refused, --help (helpText()) or --version said, the station
// file read and merged with the options. The exit status when the program
// ends there; else none, and merged holds the merge.
std::optional<int> mergeCommandLine(const char *program, const FrontOptions &options,
                                    const QString &usageError, QString (*helpText)(),
                                    MergedSetup &merged);

// Every check a run's start makes, in order; the refusal, or empty.
StartRefusal prepareRun(const MergedSetup &merged, RunSetup &setup);

// Says a refusal on standard error as program says it; returns 2, the usage
// error's exit status.
int sayRefusal(const char *program, const StartRefusal &refusal);
