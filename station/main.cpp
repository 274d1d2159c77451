// zentu-station: the operator's window of a test station.
#include "Central.h"
#include "Results.h"
#include "Setup.h"
#include "StationWindow.h"

#include "Zentu.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <dlfcn.h>

namespace {

constexpr int UsageError = 2;

void error(const QString &text)
{
    std::fprintf(stderr, "zentu-station: %s\n", qPrintable(text));
}

// The library's version, from the name of the file it was loaded from
// (libZentu.so.1.2.0), as zentu-run records it.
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

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Its own options before a display is needed.
    const StationOptions options = parseStationOptions(arguments);
    if (!options.error.isEmpty()) {
        error(options.error);
        std::fprintf(stderr, "Try 'zentu-station --help'.\n");
        return UsageError;
    }
    if (options.help) {
        std::fputs(qPrintable(stationHelpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zentu-station %s\n", ZENTU_VERSION);
        return 0;
    }
    const StationFile file = readStationFiles(stationFilePaths());
    for (const QString &e : file.errors)
        std::fprintf(stderr, "%s\n", qPrintable(e));
    if (!file.errors.isEmpty())
        return UsageError;
    const StationSetup setup = stationSetup(options, file);
    if (!setup.error.isEmpty()) {
        error(setup.error);
        return UsageError;
    }

    QFile scriptFile(setup.script);
    if (!scriptFile.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("%1: %2").arg(setup.script, scriptFile.errorString()));
        return UsageError;
    }
    const QByteArray bytes = scriptFile.readAll();
    const Script script = parseScript(bytes);
    for (const ScriptError &e : script.errors) {
        const QString where =
            e.line > 0 ? QStringLiteral("%1:%2").arg(setup.script).arg(e.line) : setup.script;
        std::fprintf(stderr, "%s: %s\n", qPrintable(where), qPrintable(e.message));
    }
    if (!script.errors.isEmpty())
        return UsageError;

    ResultsDatabase db;
    if (!setup.db.isEmpty()) {
        QDir().mkpath(QFileInfo(setup.db).absolutePath());
        if (const QString why = db.open(setup.db); !why.isEmpty()) {
            error(QStringLiteral("%1: %2").arg(setup.db, why));
            return UsageError;
        }
    }

    // The directory it makes is its owner's alone, as the traces in it are.
    if (!setup.traceDir.isEmpty() &&
        !(QDir().mkpath(QDir::cleanPath(setup.traceDir + QStringLiteral("/.."))) &&
          (QDir().mkdir(setup.traceDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
           QDir(setup.traceDir).exists()))) {
        error(QStringLiteral("cannot make the trace directory %1").arg(setup.traceDir));
        return UsageError;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Estação de teste ZENTU"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zentu-bench.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("zentu-station"));

    StationContext context;
    context.station = {
        setup.station,
        setup.operatorName,
        QFileInfo(setup.script).fileName(),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
        QStringLiteral(ZENTU_VERSION),
        libraryVersion()};
    context.fixtures = setup.fixtures;
    context.script = &script;
    context.scriptBytes = bytes;
    context.serialPattern = setup.serialPattern;
    context.operatorRequired = setup.operatorRequired;
    context.db = setup.db.isEmpty() ? nullptr : &db;
    context.dbPath = setup.db;
    context.central = setup.central;
    context.traceDir = setup.traceDir;
    // Large type: the desktop's size, larger for a station read from a step away.
    context.pointSize =
        QApplication::font().pointSizeF() * 1.4 * (setup.scale > 0 ? setup.scale : 1);

    MessageBoxStationNotices notices;
    StationWindow window(context, notices);
    StopSignalWatcher stops;
    QObject::connect(&stops, &StopSignalWatcher::stopAsked, &window, &StationWindow::stopAndClose);
    QObject::connect(&window, &StationWindow::closedAfterStops, &application, &QApplication::quit);
    if (setup.fullscreen)
        window.showFullScreen();
    else
        window.show();
    return application.exec();
}
