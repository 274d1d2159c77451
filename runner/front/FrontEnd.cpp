/*
 * Gets a front end ready for a run: the standard descriptors and SIGXFSZ are settled first, then
 * the script is read and hashed, the station file read or refused, the --db values split into a
 * local file and a server, the records opened, the trace directory made and Qt's parse errors
 * reworded. Each helper hands back its result or a reason as text, or says the reason on standard
 * error and returns nothing, and never ends the program itself, so the caller picks the exit
 * status.
 */
#include "FrontEnd.h"

#include "records/Central.h"
#include "records/Results.h"

#include "Zentu.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

LoadedScript loadScript(const QString &path)
{
    LoadedScript loaded;
    QFile file(path);
    // An unreadable file ends here with only unreadable set: bytes, hash, script and errors stay
    // empty.
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.unreadable = path + QStringLiteral(": ") + file.errorString();
        return loaded;
    }
    loaded.bytes = file.readAll();
    loaded.sha256 = QCryptographicHash::hash(loaded.bytes, QCryptographicHash::Sha256).toHex();
    Script script = parseScript(loaded.bytes);
    // The path goes in as written: a '%1' in it stays one.
    for (const ScriptError &e : script.errors)
        loaded.errors.append((e.line > 0 ? path + u':' + QString::number(e.line) : path) +
                             QStringLiteral(": ") + e.message);
    // A script with any error is left out, so a caller tells a sound script by script being set.
    if (script.errors.isEmpty())
        loaded.script = std::move(script);
    return loaded;
}

std::optional<StationFile> readStationFile(const QString &path)
{
    // Named, it must be there: a mistyped name must not start a station on defaults.
    if (!path.isEmpty() && !QFileInfo::exists(path)) {
        std::fprintf(stderr, "%s: no such file\n", qPrintable(path));
        return std::nullopt;
    }
    // With no path named, the files from stationFilePaths() are read together.
    StationFile file = readStationFiles(path.isEmpty() ? stationFilePaths() : QStringList{path});
    for (const QString &e : file.errors)
        std::fprintf(stderr, "%s\n", qPrintable(e));
    // Every error is said before the file is refused, so all of them show at once.
    if (!file.errors.isEmpty())
        return std::nullopt;
    return file;
}

QString defaultLocalDatabase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/zentu-run/records.db");
}

RecordsPlace recordsPlace(const QStringList &values)
{
    RecordsPlace place;
    // Each value goes to central or file by isCentralUri. A second value of the same kind sets the
    // error, and it still replaces the first, so two files leave the second one in place.
    for (const QString &value : values) {
        QString &where = isCentralUri(value) ? place.central : place.file;
        if (!where.isEmpty())
            place.error = QStringLiteral("--db takes one file and one server at most");
        where = value;
    }
    if (!place.central.isEmpty()) {
        if (const QString why = checkCentralUri(place.central); !why.isEmpty())
            place.error = QStringLiteral("--db: ") + why;
        // Stored first, always: the server may be away.
        if (place.file.isEmpty())
            place.file = defaultLocalDatabase();
    }
    return place;
}

QString openRecords(ResultsDatabase &db, const QString &path)
{
    // Only the default file's directory is made. For any other path, a missing directory comes
    // back as db.open's error.
    if (path == defaultLocalDatabase())
        QDir().mkpath(QFileInfo(path).absolutePath());
    return db.open(path);
}

QStringList startFrontEnd(int argc, char **argv)
{
    // A closed descriptor is the lowest free one, so open() gives it that number. Any other
    // result, -1 included, stops the loop.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd)
            break;
    }
    // Ignored, SIGXFSZ no longer kills the process: the write that passes the limit fails with an
    // error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString makeTraceDirectory(const QString &dir)
{
    // The parent is made first, then the directory with owner-only permissions. An existing
    // directory is accepted with its permissions as they are.
    if (QDir().mkpath(QDir::cleanPath(dir + QStringLiteral("/.."))) &&
        (QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
         QDir(dir).exists()))
        return {};
    return QStringLiteral("cannot make the trace directory ") + dir;
}

QString libraryVersion()
{
    Dl_info info = {};
    // dladdr finds the shared object that holds openCom. The path is then made canonical, so a
    // symlink such as libZentu.so.1 gives the versioned file it points at.
    if (::dladdr(reinterpret_cast<void *>(&openCom), &info) == 0 || info.dli_fname == nullptr)
        return QStringLiteral("unknown");
    const QString name =
        QFileInfo(QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath()).fileName();
    const qsizetype so = name.indexOf(QStringLiteral(".so."));
    // Everything after ".so.": in "libZentu.so.1.2.0", ".so." is at 8, so mid(12) gives "1.2.0".
    return so >= 0 ? name.mid(so + 4) : name;
}

QString usageError(const QCommandLineParser &parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    // Unknown options come first. A one-letter name gets "-", any other "--".
    if (!unknown.isEmpty())
        return QStringLiteral("unknown option %1%2")
            .arg(unknown.first().size() == 1 ? "-" : "--", unknown.first());
    static const QString missing = QStringLiteral("Missing value after '");
    QString text = parser.errorText();
    // "Missing value after '--port'." loses its prefix and its last two characters (the quote and
    // the full stop), which gives "--port needs a value".
    if (text.startsWith(missing))
        return text.mid(missing.size()).chopped(2) + QStringLiteral(" needs a value");
    if (text.endsWith(u'.'))
        text.chop(1);
    // Any other text loses a final full stop, and its first letter is lowered.
    return text.left(1).toLower() + text.mid(1);
}
