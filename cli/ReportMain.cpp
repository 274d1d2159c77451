// zentu-report: zentu-run's report command, in a program of its own so that
// a run never loads the widgets and charts it draws with. zentu-run starts it
// with its own command line.
#include "QueryCommands.h"
#include "ReportCommand.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

namespace {

// Qt's warnings about its platform (no XDG_RUNTIME_DIR, no screen) are no
// concern of a command line's user; what fails is said by the command.
void quietWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "zentu-run: %s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quietWarnings);
    // Drawn off any screen: the report needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Qt reads no option of its own from the command line: it is the user's.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    return runQuery(arguments, writeReport);
}
