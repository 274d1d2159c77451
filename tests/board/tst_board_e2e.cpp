// The line end to end: a real PostgreSQL, zentu-board reading it as a role
// that may only read, zentu-runs and a zentu-station window (under X, typed
// into as a scanner types) on simulators, and the page in headless Chromium:
// a unit's start, its question waiting, its end, a station stopping, the
// server lost and back.
#include "BoardProcess.h"
#include "Http.h"
#include "PgServer.h"
#include "RunnerTesting.h"
#include "StationProgram.h"
#include "TestBounds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <pty.h>
#include <sys/ioctl.h>

namespace {

// How long the page may take to show what happened: far more than its
// second, so that a loaded machine fails nothing (the benchmark times it).
constexpr int ShownWithinMs = 15000;

QJsonObject stationIn(const QJsonObject &state, const QString &name)
{
    for (const QJsonValue &s : state["stations"].toArray())
        if (s["name"].toString() == name)
            return s.toObject();
    return {};
}

QJsonObject fixtureIn(const QJsonObject &station, const QString &port)
{
    for (const QJsonValue &f : station["fixtures"].toArray())
        if (f["port"].toString() == port)
            return f.toObject();
    return {};
}

// A station's tile on the page, from its name to its end.
QString tileIn(const QString &page, const QString &name)
{
    const qsizetype at = page.indexOf(QString("<span class=\"name\">%1</span>").arg(name));
    return at < 0 ? QString() : page.mid(at, page.indexOf("</article>", at) - at);
}

} // namespace

class BoardLineTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void theLineShowsLive();

private:
    QJsonObject state() const
    {
        return QJsonDocument::fromJson(body(get(port_, "/state"))).object();
    }
    // Until holds(state()), or the bound.
    bool waitFor(const std::function<bool(const QJsonObject &)> &holds) const
    {
        QDeadlineTimer deadline(ShownWithinMs);
        while (!deadline.hasExpired()) {
            if (holds(state()))
                return true;
            QTest::qWait(100);
        }
        qWarning("%s", QJsonDocument(state()).toJson().constData());
        return false;
    }
    // The page as headless Chromium renders it, in Portuguese: its text.
    QString page() { return shownPage(chromium_, work_->filePath("chromium"), port_); }
    QProcessEnvironment pgEnvironment() const;

    PgServer server_;
    QProcess board_;
    QProcess station_;
    quint16 port_ = 0;
    QString chromium_;
};

void BoardLineTest::initTestCase()
{
    if (const QString why = server_.startForReadingBack(); !why.isEmpty())
        QSKIP(qPrintable(why));
    chromium_ = QStandardPaths::findExecutable("chromium");
}

void BoardLineTest::cleanup()
{
    board_.terminate();
    board_.waitForFinished(CallBoundMs * 5);
    if (station_.state() != QProcess::NotRunning) {
        station_.kill();
        station_.waitForFinished();
    }
    tearDownStation();
    if (!server_.running())
        QVERIFY(server_.resume().isEmpty());
}

QProcessEnvironment BoardLineTest::pgEnvironment() const
{
    // A directory of its own: rows() writes its file anew while they read theirs.
    const QString passDir = work_->filePath("line");
    QDir().mkpath(passDir);
    QProcessEnvironment env;
    env.insert("PGPASSFILE", server_.writePassFile(passDir));
    env.insert("HOME", work_->path());
    return env;
}

void BoardLineTest::theLineShowsLive()
{
    QVERIFY(setUpStation());
    startSim("U1");
    startSim("U2");
    // The window needs X and xdotool; without them the line is the runners'.
    const QString noWindow = whyNoStationProgram();
    if (!noWindow.isEmpty())
        qWarning("no zentu-station on this line: %s", qPrintable(noWindow));
    const int stations = noWindow.isEmpty() ? 1 : 0;
    const QProcessEnvironment env = pgEnvironment();
    const QStringList owner{"--db", work_->filePath("owner.db"), "--db", server_.uri()};

    // The schema, made by the owner's first forward; the board's role may only read.
    QProcess first;
    QVERIFY(startRunner(first,
                        QStringList{"--port", "U1=SN-0", "--station", "linha-1"} + owner +
                            QStringList{writeScript("getId == 001\n")},
                        env));
    QCOMPARE(finishRunner(first), 0);
    server_.rows("DO $$BEGIN CREATE ROLE board LOGIN PASSWORD '" + server_.password +
                     "'; EXCEPTION WHEN duplicate_object THEN NULL; END$$; "
                     "GRANT USAGE ON SCHEMA public TO board; GRANT SELECT ON runs, steps TO board",
                 work_->path());

    port_ = startBoard(board_, server_.uri("board"), env, CallBoundMs * 5);
    QVERIFY(port_ > 0);
    QVERIFY(waitFor([](const QJsonObject &s) {
        return s["server"]["reached"].toBool() &&
               fixtureIn(stationIn(s, "linha-1"), "U1")["result"] == "pass";
    }));

    // A live stream, to see the end pushed, not only read back.
    const int stream = connectTo(port_);
    QVERIFY(stream >= 0);
    QVERIFY(sendAll(stream, "GET /events HTTP/1.1\r\nHost: b\r\n\r\n"));

    // A unit whose question waits for its operator, on a terminal of its own.
    int master = -1, slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    QProcess asking;
    QProcessEnvironment runEnv = environment();
    for (const QString &key : env.keys())
        runEnv.insert(key, env.value(key));
    asking.setProcessEnvironment(runEnv);
    asking.setChildProcessModifier([slave] {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
    });
    const QString askScript = writeScript("getId == 001\nprompt O LED <b>acende</b>?\n");
    asking.start(ZENTU_RUN_PATH,
                 QStringList{"--port", "U2=SN-2", "--station", "linha-2", "--db",
                             work_->filePath("l2.db"), "--db", server_.uri(), askScript});
    QVERIFY(asking.waitForStarted(CallBoundMs));
    QVERIFY(waitFor([](const QJsonObject &s) {
        const QJsonObject u2 = fixtureIn(stationIn(s, "linha-2"), "U2");
        return u2["testing"].toBool() && u2["serial"] == "SN-2" &&
               u2["question"] == "O LED <b>acende</b>?";
    }));
    QCOMPARE(stationIn(state(), "linha-2")["state"].toString(), "testing");

    // Meanwhile another station tests a unit to its end.
    QProcess other;
    QVERIFY(startRunner(other,
                        QStringList{"--port", "U1=SN-3", "--station", "linha-3", "--db",
                                    work_->filePath("l3.db"), "--db", server_.uri(),
                                    writeScript("getId == 002\n")},
                        env));
    QCOMPARE(finishRunner(other), 1);
    QVERIFY(waitFor([](const QJsonObject &s) {
        const QJsonObject l3 = stationIn(s, "linha-3");
        return fixtureIn(l3, "U1")["result"] == "fail" && l3["state"] == "stopped" &&
               l3["units"].toInt() == 1 && l3["firstPass"].toInt() == 0;
    }));

    // A station's window: idle when it comes up, a unit scanned in, its
    // question waiting for the operator at the window.
    QString window;
    if (stations) {
        startSim("U3");
        const QString conf = work_->filePath("linha-4.conf");
        QVERIFY(writeStationFile(conf, "linha-4",
                                 writeScript("getId == 001\nprompt O cabo está <i>preso</i>?\n"),
                                 work_->filePath("l4.db") + ", " + server_.uri(), "U3"));
        QProcessEnvironment stationEnv = environment();
        for (const QString &key : env.keys())
            stationEnv.insert(key, env.value(key));
        window = startStationProgram(station_, conf, "linha-4", stationEnv, ShownWithinMs);
        QVERIFY(!window.isEmpty());
        QVERIFY(waitFor(
            [](const QJsonObject &s) { return stationIn(s, "linha-4")["state"] == "idle"; }));
        QVERIFY(scanInto(window, "SN-4"));
        QVERIFY(waitFor([](const QJsonObject &s) {
            const QJsonObject l4 = stationIn(s, "linha-4");
            const QJsonObject u3 = fixtureIn(l4, "U3");
            return l4["state"] == "testing" && u3["testing"].toBool() && u3["serial"] == "SN-4" &&
                   !u3["startedAt"].isNull() && u3["question"] == "O cabo está <i>preso</i>?";
        }));
    }

    if (!chromium_.isEmpty()) {
        const QString shown = page();
        // The question, as text: the script's markup is no markup on the page.
        QVERIFY2(shown.contains("PERGUNTA: O LED &lt;b&gt;acende&lt;/b&gt;?"), qPrintable(shown));
        QVERIFY(
            shown.contains("<span class=\"name\">linha-2</span><span class=\"state\">testando"));
        QVERIFY(shown.contains("<span class=\"name\">linha-3</span><span class=\"state\">parada"));
        QVERIFY(shown.contains("<span class=\"result fail\">FALHOU</span>"));
        QVERIFY(shown.contains("Aprovação de primeira por hora"));
        if (stations) {
            const QString tile = tileIn(shown, "linha-4");
            QVERIFY2(tile.contains("<span class=\"state\">testando</span>"), qPrintable(tile));
            QVERIFY2(tile.contains("<span class=\"unit\">SN-4</span><span class=\"result "
                                   "testing\">TESTANDO</span>"),
                     qPrintable(tile));
            QVERIFY2(tile.contains("PERGUNTA: O cabo está &lt;i&gt;preso&lt;/i&gt;?"),
                     qPrintable(tile));
        }
    }

    // The operator answers; the unit's end is pushed to the stream.
    QCOMPARE(::write(master, "p", 1), 1);
    QCOMPARE(finishRunner(asking), 0);
    ::close(master);
    ::close(slave);
    QVERIFY(waitFor([](const QJsonObject &s) {
        const QJsonObject l2 = stationIn(s, "linha-2");
        return fixtureIn(l2, "U2")["result"] == "pass" &&
               !fixtureIn(l2, "U2").contains("question") && l2["state"] == "stopped";
    }));
    const QByteArray pushed = readFrom(stream, ShownWithinMs, "\"result\":\"pass\"");
    ::close(stream);
    QVERIFY(pushed.contains("event: station"));
    QVERIFY(pushed.contains("\"result\":\"pass\""));

    // The operator answers at the window: the unit's end with its result, then
    // the window signalled to stop, and the station said stopped.
    if (stations) {
        QVERIFY(pressKeys(window, {"alt+1", "s"}));
        QVERIFY(waitFor([](const QJsonObject &s) {
            const QJsonObject l4 = stationIn(s, "linha-4");
            const QJsonObject u3 = fixtureIn(l4, "U3");
            return u3["result"] == "pass" && !u3["testing"].toBool() && !u3.contains("question") &&
                   l4["state"] == "idle" && l4["units"].toInt() == 1 &&
                   l4["firstPass"].toInt() == 1;
        }));
        station_.terminate();
        QVERIFY(station_.waitForFinished(ShownWithinMs));
        QCOMPARE(station_.exitCode(), 0);
        QVERIFY(waitFor([](const QJsonObject &s) {
            const QJsonObject l4 = stationIn(s, "linha-4");
            return l4["state"] == "stopped" && fixtureIn(l4, "U3")["result"] == "pass";
        }));
        if (!chromium_.isEmpty()) {
            const QString tile = tileIn(page(), "linha-4");
            QVERIFY2(tile.contains("<span class=\"state\">parada</span>"), qPrintable(tile));
            QVERIFY2(
                tile.contains(
                    "<span class=\"unit\">SN-4</span><span class=\"result pass\">PASSOU</span>"),
                qPrintable(tile));
            QVERIFY2(!tile.contains("PERGUNTA"), qPrintable(tile));
        }
    }

    // The server lost: said on the page; back: the whole state read again.
    server_.stopFast();
    QVERIFY(waitFor([](const QJsonObject &s) { return !s["server"]["reached"].toBool(); }));
    if (!chromium_.isEmpty())
        QVERIFY(page().contains("<div id=\"server\" class=\"server lost\">SEM SERVIDOR</div>"));
    QVERIFY(server_.resume().isEmpty());
    QVERIFY(waitFor([stations](const QJsonObject &s) {
        return s["server"]["reached"].toBool() && s["figures"]["units"].toInt() == 3 + stations;
    }));

    // The board never writes, whatever it is asked.
    QCOMPARE(status(exchange(port_, "DELETE /state HTTP/1.1\r\nHost: b\r\n\r\n")), "405");
    QCOMPARE(server_.rows("SELECT count(*) FROM runs", work_->path()),
             QStringList{QString::number(3 + stations)});
}

QTEST_GUILESS_MAIN(BoardLineTest)
#include "tst_board_e2e.moc"
