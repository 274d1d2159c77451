// Every file the runner writes for people (the report's page, JUnit, a
// query's CSV or JSON) is written here, so that each is whole or not at all,
// and a special file named for it is never replaced.
#pragma once

#include <QByteArray>
#include <QString>

// Writes bytes to path. A regular file (or none yet) is replaced whole by a
// rename, or left as it was; a FIFO, a device or a terminal is written in
// place, and /dev/stdout, /dev/stderr or /dev/fd/N is that descriptor itself.
// Empty, or why not (a short write, a full disk, a file-size limit: the
// caller must ignore SIGXFSZ for the last to be an error and not a kill).
QString writeOutputFile(const QString &path, const QByteArray &bytes);

// Every byte to the open descriptor fd, as far as it takes them. Empty, or why not.
QString writeAll(int fd, const QByteArray &bytes);
