// What every front end of the engine (zentu-run, zentu-station) does before a
// run, in the same words, so that a unit's runs are alike whichever ran them.
#pragma once

#include "StationFile.h"
#include "script/Script.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class ResultsDatabase;

// What a front end does first, before it opens anything, and its arguments
// as text. A launcher may close the standard descriptors: the next file
// opened would take one and receive what is written there (the stop signals'
// pipe would read a warning as a stop), so /dev/null takes their place. A
// file-size limit (ulimit -f) fails the write that reaches it, which the
// record or report says, as on a full disk, instead of ending the program.
QStringList startFrontEnd(int argc, char **argv);

// A script as read: its bytes for the workers, its SHA-256 for the records,
// and its steps, or why it could not be read ("FILE: why"), or every error
// in it as "FILE:LINE: message".
struct LoadedScript
{
    QByteArray bytes;
    QByteArray sha256; // hex
    std::optional<Script> script;
    QString unreadable;
    QStringList errors;
};
LoadedScript loadScript(const QString &path);

// The station's file as every front end reads it: path alone when given
// (--station-file), else stationFilePaths(). Its errors are said on standard
// error as FILE:LINE: why; nothing when it is refused.
std::optional<StationFile> readStationFile(const QString &path = {});

// Qt's parse errors in the front ends' own words: "unknown option --bogus".
class QCommandLineParser;
QString usageError(const QCommandLineParser &parser);

// Where runs are kept when only a server is named: ~/.local/share/zentu-run/records.db
QString defaultLocalDatabase();

// The --db values: one file and one server at most. A server's runs are kept
// in a file first (the default one when none is named); a password in its URI
// is refused.
struct RecordsPlace
{
    QString file;
    QString central;
    QString error;
};
RecordsPlace recordsPlace(const QStringList &values);

// Opens the results file, making the default file's directory. Empty, or why not.
QString openRecords(ResultsDatabase &db, const QString &path);

// Makes the trace directory, its owner's alone as the traces in it are.
// Empty, or why not.
QString makeTraceDirectory(const QString &dir);

// The library's version, from the name of the file it was loaded from
// (libZentu.so.1.2.0), or that name when it tells none.
QString libraryVersion();
