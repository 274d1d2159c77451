// zentu-run's command line.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

struct Options
{
    QStringList ports;
    QMap<QString, QString> serials; // port: the serial number on its unit's label
    QString station;                // default: the host name
    QString operatorName;
    QString db;      // the local SQLite file
    QString central; // a postgresql:// URI: the server runs are forwarded to
    QString script;
    int jobs = 0; // 0: every port at once
    int repeat = 1;
    bool stopOnFailure = false;
    bool keepGoing = false;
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
// Qt's parse errors in the runner's own words: "unknown option --bogus".
class QCommandLineParser;
QString usageError(const QCommandLineParser &parser);
