#include "PgServer.h"

#include <QDir>
#include <QFile>

QString serverBin()
{
    QProcess config;
    config.start("pg_config", {"--bindir"});
    QString dir = config.waitForFinished(5000)
                      ? QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed()
                      : QString();
    if (!QFile::exists(dir + "/initdb"))
        for (const QString &version :
             QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            dir = "/usr/lib/postgresql/" + version + "/bin";
    return QFile::exists(dir + "/initdb") && QFile::exists(dir + "/postgres") ? dir : QString();
}
