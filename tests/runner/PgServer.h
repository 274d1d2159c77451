// A throw-away PostgreSQL server for the tests: initdb and postgres, on a
// Unix socket in a temporary directory, password authentication, so a test
// can stop and start it again.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

// Debian puts the server's programs beside pg_config's bindir, off PATH.
QString serverBin();

// A throw-away server. The server refuses to run as root: as root it runs
// as the postgres user.
class PgServer
{
public:
    ~PgServer() { stop(); }

    // Started, with the clients that read the records back there: empty, or
    // why the test cannot be run here.
    QString startForReadingBack()
    {
        if (QStandardPaths::findExecutable("psql").isEmpty() ||
            QStandardPaths::findExecutable("sqlite3").isEmpty())
            return "no psql or sqlite3 client to read the records back (Debian: "
                   "postgresql-client, sqlite3)";
        const QString why = start();
        return why.isEmpty() ? why : "no PostgreSQL server could be started: " + why;
    }

    // Empty when it runs; else why not.
    QString start()
    {
        bin_ = serverBin();
        if (bin_.isEmpty())
            return "no PostgreSQL server programs (Debian: postgresql)";
        // A Unix socket's path is short: /tmp, not the build tree.
        dir_ = std::make_unique<QTemporaryDir>("/tmp/zentu-pg-XXXXXX");
        if (::geteuid() == 0) {
            const passwd *pg = ::getpwnam("postgres");
            if (!pg)
                return "running as root with no postgres user";
            uid_ = pg->pw_uid;
            gid_ = pg->pw_gid;
            if (::chown(QFile::encodeName(dir_->path()).constData(), uid_, gid_) != 0)
                return "cannot hand the directory to postgres";
        }
        QFile pw(dir_->filePath("pw"));
        if (!pw.open(QIODevice::WriteOnly) || pw.write(password + "\n") < 0)
            return "cannot write the password file";
        pw.close();
        if (uid_ != 0 && ::chown(QFile::encodeName(pw.fileName()).constData(), uid_, gid_) != 0)
            return "cannot hand the password file to postgres";
        const QString why =
            runAsServer(bin_ + "/initdb", {"-D", data(), "-U", user, "--pwfile", pw.fileName(),
                                           "--auth=scram-sha-256", "-E", "UTF8", "--no-sync"});
        if (!why.isEmpty())
            return "initdb: " + why;
        return resume();
    }

    // Starts the server on its data again; empty when it runs.
    QString resume()
    {
        server_ = std::make_unique<QProcess>();
        server_->setProcessChannelMode(QProcess::MergedChannels);
        asServer(*server_);
        server_->start(bin_ + "/postgres", {"-D", data(), "-k", dir_->path(), "-c",
                                            "listen_addresses=", "-c", "fsync=off", "-p", "5432"});
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (QFile::exists(dir_->filePath(".s.PGSQL.5432")) &&
                runAsServer(bin_ + "/pg_isready", {"-h", dir_->path(), "-p", "5432"}).isEmpty())
                return {};
            if (server_->state() == QProcess::NotRunning)
                return "postgres: " + QString::fromLocal8Bit(server_->readAll());
            server_->waitForReadyRead(100);
        }
        return "postgres did not start";
    }

    void stop()
    {
        if (!server_ || server_->state() == QProcess::NotRunning)
            return;
        server_->terminate(); // a smart shutdown: no client is left by then
        if (!server_->waitForFinished(30000)) {
            server_->kill();
            server_->waitForFinished();
        }
    }

    // A fast shutdown: the server ends its clients' sessions, as a server
    // that goes away does.
    void stopFast()
    {
        if (!running())
            return;
        ::kill(pid_t(server_->processId()), SIGINT);
        if (!server_->waitForFinished(30000))
            stop();
    }

    bool running() const { return server_ && server_->state() != QProcess::NotRunning; }

    QString uri(const QString &as = {}) const
    {
        return "postgresql://" + (as.isEmpty() ? user : as) + "@/postgres?host=" + dir_->path() +
               "&port=5432";
    }
    // A libpq password file, as a station keeps one (mode 0600).
    QString writePassFile(const QString &dir) const
    {
        const QString path = dir + "/pgpass";
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // The owner's, and the station's and the board's roles the tests may make.
        for (const QString &who : {user, QString("station"), QString("board")})
            file.write("*:*:*:" + who.toUtf8() + ':' + password + '\n');
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // What psql prints for sql as the owner, a row a line, with a password
    // file written in dir; a failure is warned of and gives no rows.
    QStringList rows(const QString &sql, const QString &dir) const;

    const QString user = "zentu";
    const QByteArray password = "s3cret-line";

private:
    QString data() const { return dir_->filePath("data"); }
    void asServer(QProcess &process) const
    {
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        if (uid != 0)
            process.setChildProcessModifier([uid, gid] {
                if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(127);
            });
    }
    QString runAsServer(const QString &program, const QStringList &args) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        asServer(p);
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QString::fromLocal8Bit(p.readAll()).trimmed() + " (" + program + ")";
        return {};
    }

    QString bin_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};
