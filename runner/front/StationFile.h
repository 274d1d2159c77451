// The station file: what a station runs with when no option says otherwise,
// so that a station starts with none. A QSettings INI file:
//
//   [station]
//   name = Linha 3 posto A
//   script = final.zs                   ; relative to this file
//   db = records.db, postgresql://central/zentu
//   serial_pattern = "^SN-\\d{6}$"      ; RE2; a \ is doubled inside quotes
//   operator_required = true
//   requires = functional.zs@Linha 3 posto B, burn-in.zs   ; SCRIPT[@STATION]
//   on_fail = Separe a unidade na caixa vermelha
//   [fixture1]
//   port = COM6
//   name = Berço 1
//
// /etc/zentu/station.conf, then ~/.config/zentu-station/station.conf over it:
// the user's file wins key by key, and its fixtures replace the system's.
// Qt Core only (and RE2 for the pattern), so every front end can read it.
#pragma once

#include "script/Expectation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct Fixture
{
    QString port;
    QString name; // the fixture's name on the station: the port's when none is given
};

constexpr int MaxFixtures = 16;

struct StationFile
{
    std::optional<QString> name;
    std::optional<QString> script; // absolute
    std::optional<QStringList> db; // a file (absolute) and/or a server URI
    std::optional<QString> serialPattern;
    std::optional<bool> operatorRequired;
    std::optional<QStringList> requires_; // SCRIPT[@STATION] each, sound
    std::optional<QString> onFail;        // what the operator does with a failed unit
    QList<Fixture> fixtures;
    QStringList read;   // the files that were there, in the order read
    QStringList errors; // "FILE:LINE: why", or "FILE: why"; nothing is taken from a bad file
};

// The system's file, then the user's.
QStringList stationFilePaths();
// Each file that exists over the ones before it.
StationFile readStationFiles(const QStringList &paths);

// A serial number's pattern: the script's ~, searched in the serial unless
// anchored.
class SerialPattern
{
public:
    explicit SerialPattern(const QString &pattern = {});

    // Empty when the pattern is sound; else why not.
    QString error() const { return error_; }
    QString pattern() const { return pattern_; }
    // True for every serial when there is no pattern.
    bool matches(const QString &serial) const;

private:
    QString pattern_;
    QString error_;
    std::optional<Expectation> expectation_;
};
