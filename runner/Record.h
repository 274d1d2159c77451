// What a worker tells the runner, one JSON object a line: a port opened or
// not, each step's outcome, and the end of its run.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct StepRecord
{
    QString port;
    int repetition = 1;
    int line = 0;
    QString step; // as written in the script
    bool ok = false;
    QString answer;
    QString expected;
    QString note; // why it failed, or what else happened (skipped events)
    double ms = 0;
};

struct Record
{
    enum class Kind { Opened, OpenFailed, Step, End };
    Kind kind = Kind::End;
    QString error;            // OpenFailed: the library's error text
    bool interrupted = false; // End
    StepRecord step;
};

QByteArray toJsonLine(const Record &record); // with its '\n'
// Nothing valid: an End record with interrupted set, so a broken worker fails its port.
Record fromJsonLine(const QByteArray &line, bool *valid);
QJsonObject toJson(const StepRecord &step);
