/*
 * Finds the PostgreSQL server programs and reads query results back through psql, for the
 * throw-away server that PgServer.h declares.
 */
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
    // When pg_config's bindir has no initdb, each version directory under /usr/lib/postgresql is
    // tried in turn and the last one listed wins; the result is empty unless that directory holds
    // both initdb and postgres.
    if (!QFile::exists(dir + "/initdb"))
        for (const QString &version :
             QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            dir = "/usr/lib/postgresql/" + version + "/bin";
    return QFile::exists(dir + "/initdb") && QFile::exists(dir + "/postgres") ? dir : QString();
}

QStringList PgServer::rows(const QString &sql, const QString &dir) const
{
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSFILE", writePassFile(dir));
    psql.setProcessEnvironment(env);
    // -X skips any psqlrc, -At prints unaligned rows without headers so each row is one line, and
    // ON_ERROR_STOP makes an SQL error give a nonzero exit; the password comes from the PGPASSFILE
    // set above.
    psql.start("psql", {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", uri(), "-c", sql});
    if (!psql.waitForFinished(30000) || psql.exitCode() != 0)
        qWarning("psql: %s", psql.readAllStandardError().constData());
    // Output is read even after a warned failure; empty lines are dropped, so no rows gives an
    // empty list.
    return QString::fromUtf8(psql.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
