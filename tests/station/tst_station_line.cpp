// A line of three stations as a line runs them: one real PostgreSQL, three
// zentu-station windows under a real X server ("radio", then "line", then
// "final", each on a simulator and each needing the one before it), a
// zentu-board reading the server, and units typed in as a scanner types them.
#include "BoardProcess.h"
#include "Http.h"
#include "PgServer.h"
#include "RunnerTesting.h"
#include "StationProgram.h"
#include "records/Results.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Far more than any of it takes, so that a loaded machine fails nothing.
constexpr int WithinMs = 30000;

struct LineStation
{
    QString name, port, script;
    QString requires_; // SCRIPT@STATION, or none
    QString window;    // its X window's id
    std::unique_ptr<QProcess> process;
};

} // namespace

class StationLineTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void aLineOfThreeStations();

private:
    QString serverSetUp();
    QProcessEnvironment lineEnvironment() const;
    void start(LineStation &station);
    void scan(const LineStation &station, const QString &label);
    // The server's rows for sql, a row a line, columns between '|'.
    QStringList onServer(const QString &sql) const { return server_.rows(sql, work_->path()); }
    // The station's own file's runs, as onServer gives the server's.
    QStringList inFile(const LineStation &station) const;
    quint16 startBoard();
    QJsonObject state(quint16 port) const
    {
        return QJsonDocument::fromJson(body(get(port, "/state"))).object();
    }
    QString db(const LineStation &s) const { return work_->filePath(s.name + ".db"); }

    PgServer server_;
    std::vector<LineStation> line_;
    QProcess board_;
};

void StationLineTest::initTestCase()
{
    if (const QString why = whyNoStationProgram(); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (const QString why = server_.startForReadingBack(); !why.isEmpty())
        QSKIP(qPrintable(why));
}

void StationLineTest::cleanup()
{
    for (LineStation &s : line_)
        if (s.process && s.process->state() != QProcess::NotRunning) {
            s.process->kill();
            s.process->waitForFinished();
        }
    line_.clear();
    board_.kill();
    board_.waitForFinished();
    tearDownStation();
}

QProcessEnvironment StationLineTest::lineEnvironment() const
{
    // The stations', the board's and the owner's passwords, as each host keeps its own.
    // A directory of its own: onServer() writes its file anew while they read theirs.
    const QString passDir = work_->filePath("line");
    QDir().mkpath(passDir);
    QProcessEnvironment env = environment();
    env.insert("PGPASSFILE", server_.writePassFile(passDir));
    env.insert("HOME", work_->path());
    return env;
}

// The owner's set-up: the roles, the schema, and the grants it prints.
QString StationLineTest::serverSetUp()
{
    onServer("DO $$BEGIN CREATE ROLE station LOGIN PASSWORD '" + server_.password +
             "'; CREATE ROLE board LOGIN PASSWORD '" + server_.password +
             "'; EXCEPTION WHEN duplicate_object THEN NULL; END$$");
    QProcess setup;
    setup.setProcessEnvironment(lineEnvironment());
    setup.start(ZENTU_RUN_PATH, {"server", "setup", "--db", server_.uri(), "--station-role",
                                 "station", "--reader-role", "board"});
    if (!setup.waitForFinished(WithinMs) || setup.exitCode() != 0)
        return "server setup: " + QString::fromUtf8(setup.readAllStandardError());
    const QString said = QString::fromUtf8(setup.readAllStandardOutput());
    const QString grants = said.mid(said.indexOf("(psql):") + 7);
    if (!grants.contains("GRANT"))
        return "no grants printed: " + said;
    onServer(grants);
    return {};
}

void StationLineTest::start(LineStation &s)
{
    startSim(s.port);
    QFile script(work_->filePath(s.name + ".zs"));
    if (!script.open(QIODevice::WriteOnly) || script.write(s.script.toUtf8()) < 0)
        qFatal("cannot write the script");
    script.close();
    const QString conf = work_->filePath(s.name + ".conf");
    if (!writeStationFile(
            conf, s.name, s.name + ".zs", db(s) + ", " + server_.uri("station"), s.port,
            (s.requires_.isEmpty() ? QByteArray() : "requires = " + s.requires_.toUtf8() + '\n') +
                "on_fail = Separe a unidade na caixa vermelha\n"))
        qFatal("cannot write the station file");
    s.process = std::make_unique<QProcess>();
    s.window = startStationProgram(*s.process, conf, s.name, lineEnvironment(), WithinMs);
    if (s.window.isEmpty())
        qFatal("no window came up for %s", qPrintable(s.name));
}

void StationLineTest::scan(const LineStation &s, const QString &label)
{
    QVERIFY(scanInto(s.window, label));
}

QStringList StationLineTest::inFile(const LineStation &s) const
{
    ResultsDatabase file;
    QList<QStringList> rows;
    if (const QString why = file.openForReading(db(s)); !why.isEmpty())
        qFatal("%s", qPrintable(why));
    file.select("SELECT run_id, serial, status, result FROM runs", {}, rows);
    QStringList lines;
    for (const QStringList &r : rows)
        lines.append(r.join('|'));
    lines.sort();
    return lines;
}

quint16 StationLineTest::startBoard()
{
    return ::startBoard(board_, server_.uri("board"), lineEnvironment(), WithinMs);
}

void StationLineTest::aLineOfThreeStations()
{
    QVERIFY(setUpStation());
    QCOMPARE(serverSetUp(), QString());
    line_.push_back({"radio", "R1", "getId == 001\n", {}, {}, {}});
    line_.push_back({"line", "L1", "getRXLevel in 3..5\n", "radio.zs@radio", {}, {}});
    line_.push_back({"final", "F1", "getId == 001\n", "line.zs@line", {}, {}});
    for (LineStation &s : line_)
        start(s);
    const LineStation &radio = line_[0], &line = line_[1], &final = line_[2];
    const quint16 port = startBoard();
    QVERIFY(port > 0);

    const auto runsOf = [this](const QString &serial) {
        return onServer("SELECT station || ' ' || status || ' ' || result FROM runs WHERE serial "
                        "= '" +
                        serial + "' ORDER BY started_at");
    };
    // Never tested at radio: refused at line, in the window, and recorded so.
    scan(line, "SN-0031");
    QTRY_COMPARE_WITH_TIMEOUT(runsOf("SN-0031"), QStringList{"line refused error"}, WithinMs);

    // A good unit through the three, each admitting it on the one before's
    // run, which the server has from that station.
    scan(radio, "SN-0001");
    QTRY_COMPARE_WITH_TIMEOUT(runsOf("SN-0001"), QStringList{"radio complete pass"}, WithinMs);
    scan(line, "SN-0001");
    QTRY_COMPARE_WITH_TIMEOUT(runsOf("SN-0001"),
                              (QStringList{"radio complete pass", "line complete pass"}), WithinMs);
    scan(final, "SN-0001");
    QTRY_COMPARE_WITH_TIMEOUT(
        runsOf("SN-0001"),
        (QStringList{"radio complete pass", "line complete pass", "final complete pass"}),
        WithinMs);
    // Refused at line, so never passed there: refused at final too.
    scan(final, "SN-0031");
    QTRY_COMPARE_WITH_TIMEOUT(runsOf("SN-0031"),
                              (QStringList{"line refused error", "final refused error"}), WithinMs);

    // The board: the three stations, a tested unit each, the refusals apart.
    const auto figures = [&](const QJsonObject &s) {
        QStringList all;
        for (const QJsonValue &st : s["stations"].toArray())
            all.append(QString("%1 %2/%3 %4")
                           .arg(st["name"].toString())
                           .arg(st["units"].toInt())
                           .arg(st["firstPass"].toInt())
                           .arg(st["refused"].toInt()));
        all.sort();
        return all;
    };
    QTRY_COMPARE_WITH_TIMEOUT(figures(state(port)),
                              (QStringList{"final 1/1 1", "line 1/1 1", "radio 1/1 0"}), WithinMs);
    if (const QString chromium = QStandardPaths::findExecutable("chromium"); !chromium.isEmpty()) {
        const QString page = shownPage(chromium, work_->filePath("chromium"), port);
        QVERIFY(!page.isEmpty());
        // A refused unit is no error of the unit's.
        QVERIFY2(page.contains("<span class=\"result refused\">RECUSADA</span>"), qPrintable(page));
        for (const char *name : {"radio", "line", "final"})
            QVERIFY2(page.contains(QString("<span class=\"name\">%1</span>").arg(name)),
                     qPrintable(page));
    }

    // Every station stops as a signal asks, and the server holds each one's file.
    for (LineStation &s : line_) {
        s.process->terminate();
        QVERIFY(s.process->waitForFinished(WithinMs));
        QCOMPARE(s.process->exitCode(), 0);
        // Ordered here: the server's collation is not the file's.
        QStringList there = onServer("SELECT run_id || '|' || serial || '|' || status || '|' || "
                                     "result FROM runs WHERE station = '" +
                                     s.name + "'");
        there.sort();
        QCOMPARE(there, inFile(s));
    }
}

QTEST_GUILESS_MAIN(StationLineTest)
#include "tst_station_line.moc"
