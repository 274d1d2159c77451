#include "FrontEnd.h"

#include "model/ShownText.h"
#include "records/Central.h"
#include "records/Results.h"

#include "Zentu.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <dlfcn.h>

LoadedScript loadScript(const QString &path)
{
    LoadedScript loaded;
    QFile file(path);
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
    StationFile file = readStationFiles(path.isEmpty() ? stationFilePaths() : QStringList{path});
    for (const QString &e : file.errors)
        std::fprintf(stderr, "%s\n", qPrintable(e));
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

QStringList forwardingProblems(const Forwarding &f, const QString &file)
{
    QStringList lines;
    for (const QString &refused : f.setAside)
        lines.append(
            QStringLiteral("central database refused run %1; set aside in %2").arg(refused, file));
    // Nothing sends them again unless asked: said on every run until then.
    if (f.aside > 0)
        lines.append(QStringLiteral("central database REFUSED %1 run(s), set aside in %2: once "
                                    "the server's side is mended, send them with zentu-run "
                                    "forward --retry (--check lists them and why; --drop RUN_ID "
                                    "keeps one here only)")
                         .arg(QString::number(f.aside), file));
    if (f.error.isEmpty())
        return lines;
    const QString left = QString::number(f.left);
    const QString why = shownLine(f.error);
    if (f.remedy.isEmpty())
        lines.append(QStringLiteral("central database: %1; %2 run(s) kept in %3, to be forwarded "
                                    "at the next run")
                         .arg(why, left, file));
    else
        lines.append(QStringLiteral("central database MISCONFIGURED: %1; %2 run(s) kept in %3 "
                                    "will not reach the server until this is mended: %4")
                         .arg(why, left, file, f.remedy));
    return lines;
}

QString openRecords(ResultsDatabase &db, const QString &path)
{
    if (path == defaultLocalDatabase())
        QDir().mkpath(QFileInfo(path).absolutePath());
    return db.open(path);
}

QString makeTraceDirectory(const QString &dir)
{
    if (QDir().mkpath(QDir::cleanPath(dir + QStringLiteral("/.."))) &&
        (QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
         QDir(dir).exists()))
        return {};
    return QStringLiteral("cannot make the trace directory ") + dir;
}

QString libraryVersion()
{
    Dl_info info = {};
    if (::dladdr(reinterpret_cast<void *>(&openCom), &info) == 0 || info.dli_fname == nullptr)
        return QStringLiteral("unknown");
    const QString name =
        QFileInfo(QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath()).fileName();
    const qsizetype so = name.indexOf(QStringLiteral(".so."));
    return so >= 0 ? name.mid(so + 4) : name;
}

QString usageError(const QCommandLineParser &parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return QStringLiteral("unknown option %1%2")
            .arg(unknown.first().size() == 1 ? "-" : "--", unknown.first());
    static const QString missing = QStringLiteral("Missing value after '");
    QString text = parser.errorText();
    if (text.startsWith(missing))
        return text.mid(missing.size()).chopped(2) + QStringLiteral(" needs a value");
    if (text.endsWith(u'.'))
        text.chop(1);
    return text.left(1).toLower() + text.mid(1);
}
