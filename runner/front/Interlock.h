// An interlock: a unit is tested only if it has passed, before, the scripts
// it must have passed (zentu-run --requires), as the records say.
#pragma once

#include "model/Outcome.h"
#include "records/Queries.h"

#include <QList>
#include <QString>

#include <optional>

// A script a unit must have passed, at a station or at any.
struct Requirement
{
    QString script;  // its file name, or a prefix of its SHA-256
    QString station; // empty: any station

    // As written: SCRIPT or SCRIPT@STATION.
    QString text() const;
};

// SCRIPT or SCRIPT@STATION, split at the last '@'; nothing, with why, when
// either side is empty.
std::optional<Requirement> parseRequirement(const QString &text, QString *error);

// Why a unit lacks one requirement, in facts a front end words its own way.
struct Lack
{
    enum class Kind {
        NeverTested, // no run of the script (there)
        Incomplete,  // runs, none complete; run: its latest
        Failed,      // run: its latest, complete, failed
        Error,       // run: its latest, complete, ended in an error
        Unreadable,  // the file could not be read; error: why
    };
    Requirement requirement;
    Kind kind = Kind::NeverTested;
    std::optional<LatestRun> run;
    QString error;   // Unreadable: the file's error
    QString central; // set: the server could not be asked (its first line); kind is the file's
};

// The English the records and the terminal write: "SN-12 has not passed ...".
QString refusalText(const QString &serial, const QList<Lack> &lacks);

class Interlock
{
public:
    // records.file is the station's file; records.central its server, when it has one.
    Interlock(const QList<Requirement> &requirements, const RecordsSource &records)
        : requirements_(requirements), records_(records)
    {
    }

    // Empty when the unit known as serial has passed every requirement; else
    // what it lacks ("SN-12 has not passed burn-in.zs@line-1: never tested
    // there; nor ..."). The server, when it answers, is read with the file
    // (which holds runs not forwarded yet); when it does not, a passing run
    // in the file is enough, and anything less is refused, saying so.
    // A unit on a device counts only runs on a device: a simulator's pass
    // admits no real unit. One on a simulator counts every line, so that a
    // line is rehearsed on simulators.
    QString refusal(const QString &serial, RunLine line);
    // The same, as facts: empty when the unit is admitted.
    QList<Lack> lacks(const QString &serial, RunLine line);

private:
    std::optional<Lack> lacking(const QString &serial, const Requirement &requirement,
                                bool everyLine);

    QList<Requirement> requirements_;
    RecordsSource records_;
    // Once the server could not be asked, it is not asked again this run:
    // each unit would wait out its connect timeout.
    QString centralError_;
};
