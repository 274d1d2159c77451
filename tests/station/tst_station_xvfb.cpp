// The installed shape of the station: zentu-station started with no option
// but its station file, under a real X server (Xvfb), typed into by xdotool
// as a scanner types, and ended by a signal.
#include "RunnerTesting.h"
#include "StationProgram.h"
#include "StationTesting.h"
#include "records/Results.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <unistd.h>

// Each test starts two simulators, writes a station file, launches zentu-station against it, types
// into its window, and then reads the results database.
class StationXvfbTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scannedUnitsRecordedAsZentuRunRecordsThem();
    void stopSignalRecordsInterruptedAndLeavesNoWorker();
    void questionsAnsweredByKeys();
    void labelDuringQuestionsAnswersNone();

private:
    // zentu-station with a station file of these fixtures and script; its window's id.
    QString startStation(const QByteArray &script, const QByteArray &extra = {});
    void type(const QString &window, const QString &keys);
    QList<QStringList> rows(const QString &sql, const QStringList &params = {});
    // When the database file does not exist yet, rows() returns an empty list and
    // value(0).value(0) falls back to an empty string, so the count reads as 0 instead of failing.
    int runCount() { return rows("SELECT count(*) FROM runs").value(0).value(0).toInt(); }

    QString db() const { return work_->filePath("records.db"); }

    // Stays running across a test's steps; cleanup() kills it if a test left it running.
    QProcess station_;
};

void StationXvfbTest::initTestCase()
{
    if (const QString why = whyNoStationProgram(); !why.isEmpty())
        QSKIP(qPrintable(why));
}

void StationXvfbTest::init()
{
    QVERIFY(setUpStation());
    // The ports UNIT1 and UNIT2 named here are the ones the station file assigns to fixture1 and
    // fixture2.
    startSim("UNIT1");
    startSim("UNIT2");
}

void StationXvfbTest::cleanup()
{
    if (station_.state() != QProcess::NotRunning) {
        station_.kill();
        // The station must be gone before tearDownStation() runs, since it still holds the
        // fixtures and the database.
        station_.waitForFinished();
    }
    tearDownStation();
}

QString StationXvfbTest::startStation(const QByteArray &script, const QByteArray &extra)
{
    const QString config = work_->filePath("config");
    QDir().mkpath(config + "/zentu-station");
    QFile file(config + "/zentu-station/station.conf");
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the station file");
    // Any extra lines are written before the first fixture section, so they belong to [station]
    // and must end in a newline; the name S1 is what the window search below matches.
    file.write("[station]\nname = S1\nscript = " + writeScript(script).toUtf8() +
               "\ndb = " + db().toUtf8() + "\n" + extra +
               "[fixture1]\nport = UNIT1\nname = Berço 1\n"
               "[fixture2]\nport = UNIT2\nname = Berço 2\n");
    file.close();
    QProcessEnvironment env = environment();
    // Places the file written above at $XDG_CONFIG_HOME/zentu-station/station.conf, which keeps it
    // apart from the user's real config.
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("QT_QPA_PLATFORM", "xcb");
    station_.setProcessEnvironment(env);
    // The station's output goes straight to the test log, so nothing needs to read its pipes.
    station_.setProcessChannelMode(QProcess::ForwardedChannels);
    station_.start(ZENTU_STATION_PATH, {"--operator", "Ana"});
    if (!station_.waitForStarted())
        qFatal("zentu-station did not start");
    QProcess search;
    // With --sync, xdotool waits until a visible window whose title starts with the station name
    // exists, and 20 s caps that wait.
    search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Estação S1"});
    search.waitForFinished(20000);
    // A search can print several ids, one per line; only the first is kept, and empty output means
    // no window came up.
    const QString window = QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0);
    if (window.isEmpty())
        qFatal("no station window came up");
    return window;
}

void StationXvfbTest::type(const QString &window, const QString &keys)
{
    QVERIFY(scanInto(window, keys));
}

QList<QStringList> StationXvfbTest::rows(const QString &sql, const QStringList &params)
{
    QList<QStringList> out;
    // Until the station writes its first run the file is absent, and that case yields no rows.
    if (!QFile::exists(db()))
        return out;
    ResultsDatabase file;
    // An empty string from open() means success; any error leaves the result empty, just like a
    // missing file.
    if (file.open(db()).isEmpty())
        file.select(sql, params, out);
    return out;
}

void StationXvfbTest::scannedUnitsRecordedAsZentuRunRecordsThem()
{
    const QByteArray script = "getId == 001\ngetRXLevel in 3..5\n";
    // The second simulator is muted, so the run on UNIT2 is expected to end as "error" while UNIT1
    // passes.
    QVERIFY(sims_[1]->command("mute on"));
    // The C++ escapes leave "^SN-\\d{6}$" in the station file, so only SN- followed by six digits
    // starts a run.
    const QString window = startStation(script, "serial_pattern = \"^SN-\\\\d{6}$\"\n");
    // Into the first fixture, then where the keyboard went: the second.
    type(window, "SN-000001");
    type(window, "SN-000002");
    QTRY_COMPARE_WITH_TIMEOUT(runCount(), 2, 30000);
    QCOMPARE(rows("SELECT serial, port, result FROM runs ORDER BY serial"),
             (QList<QStringList>{{"SN-000001", "UNIT1", "pass"}, {"SN-000002", "UNIT2", "error"}}));
    // A label breaking the pattern runs nothing; the next scan replaces it.
    type(window, "XX-1");
    type(window, "SN-000003");
    // A count of three, not four, shows that XX-1 started no run.
    QTRY_COMPARE_WITH_TIMEOUT(runCount(), 3, 30000);
    QCOMPARE(rows("SELECT serial FROM runs ORDER BY serial").last(), QStringList{"SN-000003"});

    QProcess run;
    run.setProcessEnvironment(environment());
    run.setStandardOutputFile(QProcess::nullDevice());
    // The same serial, station, operator, database and script the window used, so zentu-run adds a
    // second run for SN-000001 to the same tables.
    run.start(ZENTU_RUN_PATH, {"--port", "UNIT1=SN-000001", "--station", "S1", "--operator", "Ana",
                               "--db", db(), lastScript()});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    // For each run of a serial, in start order, this gathers its run row, its steps and its
    // measurements, prefixed by the count of those rows. Two equal runs therefore give two
    // identical blocks.
    const auto record = [&](const QString &serial) {
        QList<QStringList> all;
        const auto ids =
            rows("SELECT run_id FROM runs WHERE serial = ? ORDER BY started_at", {serial});
        for (const QStringList &id : ids) {
            QList<QStringList> one =
                rows("SELECT serial, serial_from, port, station, operator, script, script_sha256, "
                     "runner_version, library_version, firmware, device_id, status, result, reason "
                     "FROM runs WHERE run_id = ?",
                     id);
            one += rows("SELECT seq, repetition, line, step, outcome, answer, expected, note "
                        "FROM steps WHERE run_id = ? ORDER BY seq",
                        id);
            one += rows("SELECT seq, value, low, high FROM measurements WHERE run_id = ?", id);
            all.append(QStringList{QString::number(one.size())});
            all += one;
        }
        return all;
    };
    const QList<QStringList> both = record("SN-000001");
    QVERIFY(!both.isEmpty());
    // An odd size would mean the two blocks cannot be equal.
    QCOMPARE(both.size() % 2, 0);
    // The window's run, then zentu-run's: the same rows, every column but ids and times.
    QCOMPARE(both.mid(0, both.size() / 2), both.mid(both.size() / 2));

    // terminate() sends SIGTERM, and a station with no run in progress is expected to exit with
    // code 0.
    station_.terminate();
    QVERIFY(station_.waitForFinished(20000));
    QCOMPARE(station_.exitCode(), 0);
}

void StationXvfbTest::stopSignalRecordsInterruptedAndLeavesNoWorker()
{
    // The 30 s sleep keeps both runs busy, so the signal arrives mid-run.
    const QString window = startStation("getId\nsleep 30000\n");
    type(window, "SN-1");
    type(window, "SN-2");
    const pid_t pid = pid_t(station_.processId());
    // Wait until both runs have a worker process before signalling, so there is something to
    // interrupt.
    QTRY_COMPARE_WITH_TIMEOUT(workersOf(pid).size(), 2, 20000);
    // The pids are captured before the signal, since afterwards they can no longer be looked up
    // through the station.
    const QList<pid_t> workers = workersOf(pid);
    ::kill(pid, SIGTERM);
    QVERIFY(station_.waitForFinished(20000));
    QCOMPARE(station_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(rows("SELECT serial, status FROM runs ORDER BY serial"),
             (QList<QStringList>{{"SN-1", "interrupted"}, {"SN-2", "interrupted"}}));
    // kill with signal 0 only checks that the process exists; a non-zero result means the worker
    // is gone.
    for (const pid_t worker : workers)
        QVERIFY2(::kill(worker, 0) != 0, qPrintable(QString("worker %1 is left").arg(worker)));
}

void StationXvfbTest::questionsAnsweredByKeys()
{
    // The run has two steps: a yes/no prompt, then an asked value that passes only within 4..6.
    const QString window = startStation("prompt O LED está verde?\nask Tensão (V) in 4..6\n");
    type(window, "SN-1");
    type(window, "SN-2");
    // These keys go to whichever window has focus, not to a window id.
    const auto keys = [](const QStringList &names) {
        for (const QString &k : names)
            QCOMPARE(QProcess::execute("xdotool", {"key", k}), 0);
    };
    // Both ask at once, as the title says; the second's first: Alt+2, then its key.
    const auto waitTitle = [](const QString &text) {
        // timeout bounds the synchronous search to 20 s, and the exit code is 0 only once a window
        // with that title exists.
        return QProcess::execute("timeout", {"20", "xdotool", "search", "--sync", "--name", text});
    };
    QCOMPARE(waitTitle("2 perguntas esperando"), 0);
    // Alt+2 picks fixture 2's question and n answers it no, so SN-2's prompt fails; Alt+1 then s
    // passes SN-1's.
    keys({"alt+2", "n"});
    keys({"alt+1", "s"});
    // The asks follow their answers at once, sooner than xdotool starts again.
    // Each ask's value typed as a scanner would, with Return.
    keys({"alt+2"});
    // 5 lies within 4..6 and passes SN-2's ask; 9 is above 6 and fails SN-1's, as the table below
    // expects.
    type(window, "5");
    keys({"alt+1"});
    type(window, "9");
    QTRY_COMPARE_WITH_TIMEOUT(runCount(), 2, 30000);
    QCOMPARE(rows("SELECT r.serial, s.outcome, s.answer FROM steps s JOIN runs r "
                  "ON r.run_id = s.run_id ORDER BY r.serial, s.seq"),
             (QList<QStringList>{{"SN-1", "pass", "pass"},
                                 {"SN-1", "fail", "9"},
                                 {"SN-2", "fail", "fail"},
                                 {"SN-2", "pass", "5"}}));
}

void StationXvfbTest::labelDuringQuestionsAnswersNone()
{
    // The 1.5 s sleep delays the prompts until both fixtures are running.
    const QString window = startStation("sleep 1500\nprompt O LED está verde?\n");
    // Both fixtures busy: the keyboard is on a stop button when the first
    // question takes it.
    type(window, "SN-1");
    type(window, "SN-2");
    const auto waitTitle = [](const QString &text) {
        return QProcess::execute("timeout", {"20", "xdotool", "search", "--sync", "--name", text});
    };
    QCOMPARE(waitTitle("2 perguntas esperando"), 0);
    // A label typed now: its S and its letters answer neither question.
    type(window, "SN-3");
    QTest::qWait(500);
    // After half a second the title still counts two, so neither question took an answer from the
    // label.
    QCOMPARE(waitTitle("2 perguntas esperando"), 0);
    const auto keys = [](const QStringList &names) {
        for (const QString &k : names)
            QCOMPARE(QProcess::execute("xdotool", {"key", k}), 0);
    };
    keys({"alt+1", "s"});
    // Answering fixture 1 leaves exactly one question open.
    QCOMPARE(waitTitle("1 pergunta esperando"), 0);
    keys({"alt+2", "s"});
    QTRY_COMPARE_WITH_TIMEOUT(runCount(), 2, 30000);
    QCOMPARE(rows("SELECT serial, result FROM runs ORDER BY serial"),
             (QList<QStringList>{{"SN-1", "pass"}, {"SN-2", "pass"}}));
}

QTEST_GUILESS_MAIN(StationXvfbTest)
#include "tst_station_xvfb.moc"
