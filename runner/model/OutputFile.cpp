#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The descriptor a name of one of this process's own stands for; -1 for any
// other name. Opened anew it would be a new description: a redirection's
// append mode and offset lost.
int ownDescriptor(const QString &path)
{
    if (path == u"/dev/stdout")
        return STDOUT_FILENO;
    if (path == u"/dev/stderr")
        return STDERR_FILENO;
    static const QRegularExpression fd(QStringLiteral("^/(?:dev/fd|proc/self/fd)/([0-9]{1,9})$"));
    const QRegularExpressionMatch m = fd.match(path);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// No O_CREAT: it exists, and is not ours to make. A signal while it waits
// for a reader ends the wait.
QString writeInPlace(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return systemError(errno);
    QString error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error.isEmpty() && errno != EINTR)
        error = systemError(errno);
    return error;
}

// Written beside it under a name of its own, then renamed over it: a reader
// sees the old file or the new, whole. By hand rather than with QSaveFile,
// which says "Unknown error" for a write refused for the file-size limit.
QString replaceWhole(const QString &path, const QByteArray &bytes, const struct stat *old)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // The umask applies to a new file as to any other the user makes.
        fd =
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            return systemError(errno);
    }
    if (fd < 0)
        return systemError(EEXIST);
    QString error = writeAll(fd, bytes);
    if (error.isEmpty() && old && ::fchmod(fd, old->st_mode & 07777) != 0)
        error = systemError(errno);
    if (error.isEmpty() && ::fsync(fd) != 0)
        error = systemError(errno);
    if (::close(fd) != 0 && error.isEmpty())
        error = systemError(errno);
    if (error.isEmpty() && ::rename(temporary.constData(), target.constData()) != 0)
        error = systemError(errno);
    if (!error.isEmpty())
        ::unlink(temporary.constData());
    return error;
}

} // namespace

QString writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0)
            return systemError(errno);
        done += n;
    }
    return {};
}

QString writeOutputFile(const QString &path, const QByteArray &bytes)
{
    if (const int fd = ownDescriptor(path); fd >= 0) {
        if (::fcntl(fd, F_GETFD) < 0)
            return systemError(errno);
        return writeAll(fd, bytes);
    }
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? replaceWhole(path, bytes, nullptr) : systemError(errno);
    if (S_ISDIR(st.st_mode))
        return systemError(EISDIR);
    // Replaced, a FIFO's reader would get nothing, and a device would be gone.
    if (!S_ISREG(st.st_mode))
        return writeInPlace(path, bytes);
    // A link stays a link: the file it names is replaced.
    return replaceWhole(QFileInfo(path).canonicalFilePath(), bytes, &st);
}
