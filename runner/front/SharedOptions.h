// The options both front ends take, declared once with their help: each
// program adds them to its parser among its own, in the order its help lists
// them, and reads them into FrontOptions here. --port differs between the
// two (a serial may follow the name on a terminal) and stays each program's.
#pragma once

#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;
struct FrontOptions;

struct SharedOptions
{
    QCommandLineOption station{"station", "Names this station (default: the host name).", "NAME"};
    QCommandLineOption operatorName{"operator", "Names who runs the checks.", "NAME"};
    QCommandLineOption db{"db",
                          "Keeps every run in an SQLite FILE, or forwards it to a PostgreSQL "
                          "server (postgresql://HOST/DB, through a local file); both may be given.",
                          "FILE|URI"};
    QCommandLineOption trace{"trace", "Writes each port's line trace into DIR.", "DIR"};
    QCommandLineOption requires_{"requires",
                                 "Tests a unit only if its latest complete run of SCRIPT (at "
                                 "STATION) passed, as the records say; repeat for more.",
                                 "SCRIPT[@STATION]"};
    QCommandLineOption stationFile{
        "station-file",
        "Reads the station file FILE alone (default: /etc/zentu/station.conf, then "
        "~/.config/zentu-station/station.conf over it).",
        "FILE"};
    QCommandLineOption help{"help", "Shows this help."};
    QCommandLineOption version{"version", "Shows the version."};

    // The SCRIPT both take, after the options.
    void addScript(QCommandLineParser &parser) const;
    // What parser was given of these into options; a usage error, or empty.
    QString read(const QCommandLineParser &parser, FrontOptions &options) const;
};
