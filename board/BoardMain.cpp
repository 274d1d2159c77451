// zentu-board: the line, live, on a page. A program of its own, as the
// report is, so that zentu-run stays lean.
#include "BoardOptions.h"
#include "HttpBoard.h"
#include "LineReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The write end is used by the signal handler. Both ends stay -1 until pipe() fills them.
int signalPipe[2] = {-1, -1};

// Writes one byte, which is async-signal-safe, so the quit itself runs in the event loop once the
// notifier sees the byte.
void onSignal(int)
{
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Loads the page's three files from the resources once, keyed by request path, each with its
// content type.
QMap<QByteArray, StaticFile> pageFiles()
{
    const std::pair<const char *, const char *> files[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/board.css", "text/css; charset=utf-8"},
        {"/board.js", "text/javascript; charset=utf-8"}};
    QMap<QByteArray, StaticFile> all;
    for (const auto &[path, type] : files) {
        QFile file(QStringLiteral(":/page") + QLatin1String(path));
        file.open(QIODevice::ReadOnly);
        all.insert(path, {type, file.readAll()});
    }
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    BoardOptions options;
    // Any problem with the options is reported with the usage text and exit status 2.
    if (const QString why = parseBoardOptions(arguments, options); !why.isEmpty()) {
        std::fprintf(stderr, "zentu-board: %s\n%s", qPrintable(why), BoardUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(BoardUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("zentu-board " ZENTU_VERSION);
        return 0;
    }
    // A browser that goes away mid-write is no reason to end.
    std::signal(SIGPIPE, SIG_IGN);
    // Qt sees only the program name, because the board's options were already parsed from argv.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    HttpBoard http(pageFiles());
    if (const QString why = http.start(options.address, options.port); !why.isEmpty()) {
        std::fprintf(stderr, "zentu-board: %s\n", qPrintable(why));
        return 1;
    }
    const QString host = options.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + options.address.toString() + u']'
                             : options.address.toString();
    std::printf("zentu-board: http://%s:%u/\n", qPrintable(host), unsigned(http.port()));
    // Flushed so that a program reading a piped stdout gets the address at once.
    std::fflush(stdout);

    // The pipe is made before the handlers are installed, so a signal never writes to -1.
    if (::pipe(signalPipe) != 0)
        return 1;
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, onSignal);

    // The reader starts last, once the server listens and shutdown on a signal is wired.
    LineReader reader(options.reader, http);
    reader.start();
    return app.exec();
}
