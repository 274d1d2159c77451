// What is the same for every unit of one invocation of a front end.
#pragma once

#include <QString>

struct Station
{
    QString station;
    QString operatorName;
    QString script; // its file name
    QString scriptSha256;
    QString runnerVersion;
    QString libraryVersion;
};
