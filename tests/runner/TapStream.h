// Reads a TAP version 13 stream back, as a consumer of zentu-run's output would.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

struct TapPoint
{
    bool ok = false;
    int number = 0;
    QString description;
    QMap<QString, QString> diagnostic; // the YAML block, values unquoted
};

struct TapStream
{
    QList<TapPoint> points;
    int plan = -1;
    bool bailedOut = false;
    QString error; // empty when the stream is well formed

    QStringList descriptions() const;
    // "ok ok not ok ...": the outcomes in order.
    QString outcomes() const;
};

TapStream readTap(const QByteArray &stream);
