// Two processes one after the other on one zentu-sim whose answers come later
// than the answer deadline: the first asks for the id and ends when its
// request gives up; its late answer reaches the second, which asks for the
// receive level. Counts the runs in which either took the other's answer.
// Not a test: it only prints figures.
//   bench_late_answer [RUNS]   (default 300)
#include "SimProcess.h"
#include "TestBounds.h"
#include "Zentu.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstring>

namespace {

// The child: opens the port, makes one request, prints "<n> <text>".
int child(const char *port, const char *op)
{
    char text[ZENTU_TEXT_SIZE] = {};
    if (openCom(text, port) != 0) {
        std::printf("open %s\n", text);
        return 1;
    }
    const int n = std::strcmp(op, "getId") == 0 ? getId(text) : getRXLevel(text);
    std::printf("%d %s\n", n, text);
    finalize();
    return 0;
}

QByteArray runChild(const QString &op)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), QStringLiteral("COM6"), op});
    process.waitForFinished(10000);
    return process.readAllStandardOutput().trimmed();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;

    SimProcess sim;
    sim.process().setProcessChannelMode(QProcess::SeparateChannels);
    sim.process().setStandardErrorFile(QProcess::nullDevice());
    if (!sim.start() || !sim.command(QStringLiteral("delay %1").arg(AnswerDeadlineMs + 150))) {
        std::fprintf(stderr, "bench_late_answer: zentu-sim did not start\n");
        return 1;
    }
    int wrong = 0, failedAsExpected = 0, other = 0;
    for (int i = 0; i < runs; ++i) {
        const QByteArray first = runChild(QStringLiteral("getId"));
        const QByteArray second = runChild(QStringLiteral("getRXLevel"));
        for (const QByteArray &result : {first, second}) {
            if (result == "0")
                ++failedAsExpected;
            else if (result == "3 001" || result == "1 4")
                ++wrong; // the other request's answer
            else
                ++other;
        }
        if (first != "0" || second != "0")
            std::printf("run %d: first \"%s\", second \"%s\"\n", i + 1, first.constData(),
                        second.constData());
    }
    std::printf("%d runs of two processes (answers %lld ms late): %d requests failed by their "
                "deadline, %d took the other process's answer, %d other results\n",
                runs, qint64(AnswerDeadlineMs + 150), failedAsExpected, wrong, other);
    return wrong == 0 ? 0 : 1;
}
