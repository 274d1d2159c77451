// The library's own traces of devices that send what it has to cope with,
// recorded against zentu-sim and then replayed: each one loads, and a host
// that makes the same calls gets the same results from the replay.
#include "LibraryCalls.h"
#include "Replay.h"
#include "SimProcess.h"
#include "TraceFormat.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

namespace {

// Notes that play as silence, appended to the trace until it is `size` bytes.
void fillTrace(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        qFatal("cannot fill %s", qPrintable(path));
    const QByteArray all = file.readAll();
    // The open's time: the filling notes come at it, so no time runs backwards.
    const QByteArray time = all.left(all.indexOf(' '));
    const QByteArray note = time + " # " + QByteArray(zentu::trace::NotSent.data()) + "\n";
    QByteArray filling;
    filling.reserve(size - all.size());
    while (all.size() + filling.size() + note.size() <= size)
        filling += note;
    file.write(filling);
}

// The tag of the last request the trace holds.
QString lastTag(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression request(R"( > \\r\\n@(\d+) )");
    QString tag;
    for (const QRegularExpressionMatch &match :
         request.globalMatch(QString::fromLatin1(file.readAll())))
        tag = match.captured(1);
    return tag;
}

} // namespace

class LibraryTracesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyTraceTheLibraryWritesReplays_data();
    void everyTraceTheLibraryWritesReplays();

private:
    QStringList perform(const QStringList &steps, const QString &port, const QString &trace,
                        SimProcess *recording);
    QString replayStatus();

    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<QProcess> replay_;
};

void LibraryTracesTest::init()
{
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    QVERIFY(QDir().mkpath(work_->filePath("ports")));
    QFile::setPermissions(work_->filePath("ports"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qunsetenv("ZENTU_TRACE");
}

void LibraryTracesTest::cleanup()
{
    closeCom();
    qunsetenv("ZENTU_TRACE");
    if (replay_) {
        replay_->kill();
        replay_->waitForFinished();
    }
    replay_.reset();
    work_.reset();
}

// Carries out steps: "CALL[ ARG]" a library call ("openCom" opens port);
// "sim: COMMAND" a control command of the recording's simulator;
// "nextEvent" an event polled for; "CALL | COMMAND" the call, with COMMAND sent once its request is
// on the line (%TAG% its tag); "fill N" the trace filled to N bytes short of its size limit.
// Recording only, the last two. The calls' results, in turn.
QStringList LibraryTracesTest::perform(const QStringList &steps, const QString &port,
                                       const QString &trace, SimProcess *recording)
{
    QStringList results;
    for (const QString &step : steps) {
        if (step.startsWith("sim: ")) {
            if (recording && !recording->command(step.mid(5)))
                return {"sim refused " + step};
            continue;
        }
        if (step.startsWith("fill ")) {
            if (recording)
                fillTrace(trace, qint64(zentu::trace::SizeLimit) - step.mid(5).toLongLong());
            continue;
        }
        const QString call = step.section(" | ", 0, 0);
        const QString during = step.section(" | ", 1);
        const QByteArray op = call.section(' ', 0, 0).toLatin1();
        const QByteArray arg = op == "openCom" ? port.toLatin1() : call.section(' ', 1).toLatin1();
        Result result;
        if (op == "nextEvent") {
            // Polled as the bench polls: a replay sends it at its recorded time.
            result.text = nextEvent(2000);
            result.n = int(result.text.size());
        } else if (recording && !during.isEmpty()) {
            // The call waits in a thread of its own while the device answers.
            const QString before = lastTag(trace);
            std::thread caller([&] { result = ::call(op, arg); });
            QDeadlineTimer deadline(5000);
            while (lastTag(trace) == before && !deadline.hasExpired())
                QThread::msleep(2);
            const bool sent = recording->command(QString(during).replace("%TAG%", lastTag(trace)));
            caller.join();
            if (!sent)
                return {"sim refused " + during};
        } else {
            result = ::call(op, arg);
        }
        results << QString("%1 %2 %3").arg(QString(op)).arg(result.n).arg(QString(result.text));
    }
    return results;
}

// The replay's own word on where it stands, once the host's acts have reached it.
QString LibraryTracesTest::replayStatus()
{
    QString status;
    // Far above what the replay takes, under a sanitizer beside other tests too.
    QDeadlineTimer deadline(20000);
    do {
        replay_->write("replay\n");
        while (replay_->waitForReadyRead(1000)) {
            const QString line = QString::fromUtf8(replay_->readLine()).trimmed();
            if (line.startsWith("replay ")) {
                status = line;
                break;
            }
        }
    } while (!status.contains("played to its end") && !deadline.hasExpired());
    return status;
}

void LibraryTracesTest::everyTraceTheLibraryWritesReplays_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("replayed"); // how many steps the replay's host makes; -1: all

    // A control byte just before a line: the library drops it and takes the line.
    QTest::addRow("XON just before an answer")
        << QStringList{"openCom", "sim: send \\x11", "getVersionInfo", "closeCom"} << -1;
    QTest::addRow("BEL just before an event")
        << QStringList{"openCom", "sim: send \\x07", "sim: event Ring", "nextEvent", "closeCom"}
        << -1;
    // The library takes the first answer with its tag; a second in the same read is stale.
    QTest::addRow("the answer twice in one read")
        << QStringList{"openCom", "sim: mute on",
                       "getVersionInfo | send @%TAG% OK 2.1.0\\r\\n@%TAG% OK 2.1.0\\r\\n",
                       "closeCom"}
        << -1;
    QTest::addRow("an answer too long to take, then the answer")
        << QStringList{"openCom", "sim: mute on",
                       "getVersionInfo | send @%TAG% OK " + QString(300, 'x') +
                           "\\r\\n@%TAG% OK 2.1.0\\r\\n",
                       "closeCom"}
        << -1;
    // A long entry reaches the size limit; the next open finds room for short ones.
    QTest::addRow("a long entry at the size limit, then another open")
        << QStringList{"openCom",  "fill 200", "testCom " + QString(230, 'A'),
                       "closeCom", "openCom",  "getVersionInfo",
                       "closeCom"}
        << 2;
}

void LibraryTracesTest::everyTraceTheLibraryWritesReplays()
{
    QFETCH(QStringList, steps);
    QFETCH(int, replayed);

    const QString trace = work_->filePath("REC.trace");
    QStringList recorded;
    {
        SimProcess sim;
        sim.sharePortDirectory(work_->filePath("ports"));
        QVERIFY(sim.start("REC"));
        qputenv("ZENTU_TRACE", QFile::encodeName(trace));
        recorded = perform(steps, "REC", trace, &sim);
        qunsetenv("ZENTU_TRACE");
        closeCom();
    }

    std::string why;
    QVERIFY2(zentu::sim::Replay::load(trace.toStdString(), 1, zentu::sim::OnDivergence::Model, why),
             why.c_str());

    replay_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENTU_PORT_DIR", work_->filePath("ports"));
    replay_->setProcessEnvironment(env);
    replay_->start(SimProcess::executable(), {"--port", "PLAY", "--replay", trace});
    QVERIFY(replay_->waitForStarted(5000) && replay_->waitForReadyRead(5000));
    QVERIFY(replay_->readLine().startsWith("ready PLAY "));

    const QStringList played = replayed < 0 ? steps : steps.mid(0, replayed);
    const QStringList results = perform(played, "PLAY", {}, nullptr);
    QCOMPARE(results, recorded.mid(0, results.size()));
    QCOMPARE(replayStatus(), "replay " + trace + ": played to its end, 0 divergences");
}

QTEST_GUILESS_MAIN(LibraryTracesTest)
#include "tst_librarytraces.moc"
