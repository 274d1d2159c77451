// zentu-report: zentu-run's report command, in a program of its own so that
// a run never loads the widgets and charts it draws with. zentu-run starts it
// with its own command line.
#include "QueryCommands.h"
#include "ReportCommand.h"

#include <QApplication>

#include <csignal>

int main(int argc, char **argv)
{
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
