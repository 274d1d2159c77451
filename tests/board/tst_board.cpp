// The board's pieces on their own: what notices make of a station, what the
// HTTP side answers a browser and a hostile client, what a station sends.
#include "History.h"
#include "Http.h"
#include "HttpBoard.h"
#include "LineState.h"
#include "records/LineNotices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <vector>

namespace {

// Builds one compact JSON notice. The caller's fields go in first and station and event are
// inserted after, so they replace any station or event the caller passed. Every notice therefore
// names "linha-1", and noticesMakeTheStation expects apply to return exactly that name.
QByteArray notice(const QString &event, QJsonObject fields = {})
{
    fields.insert("station", "linha-1");
    fields.insert("event", event);
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

QByteArray started(const QString &port, const QString &serial)
{
    return notice("started", {{"port", port}, {"serial", serial}});
}

// The end notice carries a port, a result and status "complete" but no serial. The last row of
// endNamesItsUnit relies on that missing serial.
QByteArray ended(const QString &port, const QString &result)
{
    return notice("ended", {{"port", port}, {"result", result}, {"status", "complete"}});
}

// Looks for the first fixture with the given port in the station's "fixtures" array. When none
// matches it returns an empty object, so a missing fixture compares like one whose question and
// result are empty strings.
QJsonObject fixtureOf(const QJsonObject &station, const QString &port)
{
    for (const QJsonValue &f : station["fixtures"].toArray())
        if (f["port"].toString() == port)
            return f.toObject();
    return {};
}

// A fixed UTC instant, parsed with milliseconds. Every notice is applied at T0 and every "now" is
// T0 plus an offset, so no result depends on the wall clock.
const QDateTime T0 = QDateTime::fromString("2026-12-17T10:00:00.000Z", Qt::ISODateWithMs);

} // namespace

// QtTest runs these slots in the order declared, and each _data slot supplies the rows of the slot
// of the same name without the suffix.
class BoardTest : public QObject
{
    Q_OBJECT

private slots:
    void noticesMakeTheStation_data();
    void noticesMakeTheStation();
    void endNamesItsUnit_data();
    void endNamesItsUnit();
    void yieldAlarmNeedsUnitsUnderTheThreshold_data();
    void yieldAlarmNeedsUnitsUnderTheThreshold();
    void shiftStartsAtTheLatestBoundary_data();
    void shiftStartsAtTheLatestBoundary();
    void payloadStaysUnderTheServersBound();

    void answersOnlyItsPaths_data();
    void answersOnlyItsPaths();
    void pageHoldsTheStateEscaped();
    void hugeHeaderIsRefusedAndOthersAnswered();
    void idleConnectionsHoldNobodyUp();
    void streamThatReadsNothingIsBoundedAndResynced();
    void streamsBeyondTheLimitAreTurnedAway();

private:
    // Replaces board_ on every call, which destroys the previous server. Each test therefore gets
    // a fresh board with its own limits and port.
    HttpBoard &board(HttpLimits limits = {});
    std::unique_ptr<HttpBoard> board_;
};

void BoardTest::noticesMakeTheStation_data()
{
    // Each row is notices applied in order at T0, seconds added to T0 for "now", then the expected
    // station state, U1's question and result, and the alarm list.
    QTest::addColumn<QByteArrayList>("notices");
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("question"); // U1's
    QTest::addColumn<QString>("result");   // U1's
    QTest::addColumn<QStringList>("alarms");

    const QByteArray asked = notice("asked", {{"port", "U1"}, {"question", "LED aceso?"}});
    const QByteArray step = notice("step", {{"port", "U1"}, {"step", "getId == 001"}});
    QTest::addRow("a unit started: testing")
        << QByteArrayList{started("U1", "SN-1")} << 0 << "testing"
        << ""
        << "" << QStringList{};
    QTest::addRow("a question waits")
        << QByteArrayList{started("U1", "SN-1"), asked} << 0 << "testing"
        << "LED aceso?"
        << "" << QStringList{};
    QTest::addRow("the next step answered it")
        << QByteArrayList{started("U1", "SN-1"), asked, step} << 0 << "testing"
        << ""
        << "" << QStringList{};
    QTest::addRow("its end takes the question away")
        << QByteArrayList{started("U1", "SN-1"), asked, ended("U1", "fail")} << 0 << "idle"
        << ""
        << "fail" << QStringList{};
    QTest::addRow("one fixture of two ended: still testing")
        << QByteArrayList{started("U1", "SN-1"), started("U2", "SN-2"), ended("U1", "pass")} << 0
        << "testing"
        << ""
        << "pass" << QStringList{};
    // 601 seconds is one past the silentSeconds of 600 set below, and the row expects the "silent"
    // alarm.
    QTest::addRow("silent past the bound")
        << QByteArrayList{started("U1", "SN-1")} << 601 << "testing"
        << ""
        << "" << QStringList{"silent"};
    // An hour without notices is far past the silent bound. The row expects no alarm because the
    // last state given is "stopped".
    QTest::addRow("a station that stopped is not silent")
        << QByteArrayList{ended("U1", "pass"), notice("state", {{"state", "stopped"}})} << 3600
        << "stopped"
        << ""
        << "pass" << QStringList{};
    QTest::addRow("misconfigured")
        << QByteArrayList{notice("state", {{"state", "misconfigured"}, {"detail", "grants"}})} << 0
        << "misconfigured"
        << ""
        << "" << QStringList{"misconfigured"};
    // A backlog of 3 reported 301 seconds ago is one second past backlogSeconds 300, and the row
    // expects the "forwarding" alarm.
    QTest::addRow("a backlog kept past its bound forwards nothing")
        << QByteArrayList{notice("state", {{"state", "idle"}, {"backlog", 3}})} << 301 << "idle"
        << ""
        << "" << QStringList{"forwarding"};
    // A state string the board does not know, holding markup, is expected to leave the station in
    // "testing" with no alarm.
    QTest::addRow("a state the board does not know keeps the last")
        << QByteArrayList{started("U1", "SN-1"), notice("state", {{"state", "<b>on fire</b>"}})}
        << 0 << "testing"
        << ""
        << "" << QStringList{};
}

void BoardTest::noticesMakeTheStation()
{
    QFETCH(QByteArrayList, notices);
    QFETCH(int, secondsLater);
    QFETCH(QString, state);
    QFETCH(QString, question);
    QFETCH(QString, result);
    QFETCH(QStringList, alarms);
    Alarms bounds;
    bounds.backlogSeconds = 300;
    bounds.silentSeconds = 600;
    LineState line(bounds);
    // Every notice must be taken, and apply returns the name of the station it touched.
    for (const QByteArray &n : notices)
        QCOMPARE(line.apply(n, T0), "linha-1");
    const QDateTime now = T0.addSecs(secondsLater);
    const QJsonObject s = line.stationJson("linha-1", now);
    QCOMPARE(s["state"].toString(), state);
    QCOMPARE(fixtureOf(s, "U1")["question"].toString(), question);
    QCOMPARE(fixtureOf(s, "U1")["result"].toString(), result);
    QCOMPARE(line.alarms("linha-1", now), alarms);
}

// Notices come one way and may be given up: an end whose start never came
// still shows the unit it ended, not the one before it.
void BoardTest::endNamesItsUnit_data()
{
    QTest::addColumn<QByteArrayList>("notices");
    QTest::addColumn<QString>("serial"); // U1's
    QTest::addColumn<QString>("step");   // U1's
    const QByteArray step = notice("step", {{"port", "U1"}, {"step", "getId == 001"}});
    // Unlike ended(), this end names its unit's serial, so these rows can test which unit an end
    // is credited to.
    auto endOf = [](const QString &serial) {
        return notice("ended", {{"port", "U1"}, {"serial", serial}, {"result", "pass"}});
    };
    QTest::addRow("its start missed") << QByteArrayList{endOf("SN-2")} << "SN-2"
                                      << "";
    QTest::addRow("the unit started")
        << QByteArrayList{started("U1", "SN-1"), step, endOf("SN-1")} << "SN-1"
        << "getId == 001";
    // The second end names SN-2, whose start never came. The row expects serial SN-2 and an empty
    // step, so SN-1's step must not carry over to it.
    QTest::addRow("the next unit's start missed")
        << QByteArrayList{started("U1", "SN-1"), step, endOf("SN-1"), endOf("SN-2")} << "SN-2"
        << "";
    QTest::addRow("an end naming no unit keeps the one started")
        << QByteArrayList{started("U1", "SN-1"), ended("U1", "pass")} << "SN-1"
        << "";
}

void BoardTest::endNamesItsUnit()
{
    QFETCH(QByteArrayList, notices);
    QFETCH(QString, serial);
    QFETCH(QString, step);
    // Default alarm bounds; this test checks only serial, step and result.
    LineState line{Alarms{}};
    for (const QByteArray &n : notices)
        line.apply(n, T0);
    const QJsonObject u1 = fixtureOf(line.stationJson("linha-1", T0), "U1");
    QCOMPARE(u1["serial"].toString(), serial);
    QCOMPARE(u1["step"].toString(), step);
    QCOMPARE(u1["result"].toString(), "pass");
}

void BoardTest::yieldAlarmNeedsUnitsUnderTheThreshold_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("firstPass");
    QTest::addColumn<bool>("alarm");
    QTest::addRow("under") << 10 << 8 << true;
    QTest::addRow("at it") << 10 << 9 << false;
    QTest::addRow("too few units to tell") << 4 << 0 << false;
}

void BoardTest::yieldAlarmNeedsUnitsUnderTheThreshold()
{
    QFETCH(int, units);
    QFETCH(int, firstPass);
    QFETCH(bool, alarm);
    Alarms bounds;
    bounds.yieldBelow = 0.9;
    LineState line(bounds);
    LineHistory history;
    // The rows vary the first two values, the unit count and the first-pass count, against
    // yieldBelow 0.9. Eight of 10 gives 0.8, which is below and expects the alarm. Nine of 10
    // gives 0.9, which is not below. Four units with none passing expects no alarm, as too few to
    // tell.
    history.stations["linha-1"] = {units, firstPass, units, 0, 0, T0};
    // The history is handed over with a time an hour before T0, the time at which the alarms are
    // asked for.
    line.setHistory(history, T0.addSecs(-3600));
    QCOMPARE(line.alarms("linha-1", T0).contains("yield"), alarm);
}

void BoardTest::shiftStartsAtTheLatestBoundary_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<int>("daysBack");
    QTest::addColumn<QTime>("start");
    QTest::addRow("within the first") << QTime(7, 30) << 0 << QTime(6, 0);
    QTest::addRow("at a boundary") << QTime(14, 0) << 0 << QTime(14, 0);
    QTest::addRow("after midnight: yesterday's last") << QTime(3, 0) << 1 << QTime(22, 0);
}

void BoardTest::shiftStartsAtTheLatestBoundary()
{
    QFETCH(QTime, now);
    QFETCH(int, daysBack);
    QFETCH(QTime, start);
    const QDate day(2026, 12, 17);
    // The boundaries are 06:00, 14:00 and 22:00. At 03:00 the latest one passed is 22:00 of the
    // day before, hence daysBack 1. Both sides are built in local time and converted to UTC, so
    // the comparison holds in any time zone.
    const QList<QTime> shifts = {QTime(6, 0), QTime(14, 0), QTime(22, 0)};
    QCOMPARE(shiftStart(shifts, QDateTime(day, now).toUTC()),
             QDateTime(day.addDays(-daysBack), start).toUTC());
}

void BoardTest::payloadStaysUnderTheServersBound()
{
    // A script's line and a question may each be 4,096 characters, of up to
    // four bytes in UTF-8.
    const QString wide = QString(4096, QChar(0x00e7));
    const QByteArray payload = lineNoticePayload(
        {{"station", "linha-1"}, {"event", "asked"}, {"question", wide}, {"step", wide}});
    QVERIFY2(payload.size() <= LineNoticeBytes, QByteArray::number(payload.size()));
    const QJsonObject back = QJsonDocument::fromJson(payload).object();
    QCOMPARE(back["station"].toString(), "linha-1");
    QVERIFY(back["question"].toString().startsWith(QString(10, QChar(0x00e7))));
}

HttpBoard &BoardTest::board(HttpLimits limits)
{
    // index.html holds the @STATE@ marker inside a script element, which pageHoldsTheStateEscaped
    // checks after the state is filled in. board.js is the one other file the page may be asked
    // for.
    board_ = std::make_unique<HttpBoard>(
        QMap<QByteArray, StaticFile>{
            {"/index.html", {"text/html", "<script id=\"state\">@STATE@</script>"}},
            {"/board.js", {"text/javascript", "'use strict';"}}},
        limits);
    // Port 0 lets the system choose a free port. A non-empty string from start is the reason it
    // failed, and qFatal ends the whole run.
    if (const QString why = board_->start(QHostAddress::LocalHost, 0); !why.isEmpty())
        qFatal("%s", qPrintable(why));
    board_->setState(R"({"stations":[]})");
    return *board_;
}

void BoardTest::answersOnlyItsPaths_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    // Each row's request is a method and target followed by this tail, so every answer comes back
    // on a closed connection that exchange reads to its end.
    const QByteArray end = " HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
    QTest::addRow("the page") << "GET /" + end << QByteArray("200");
    QTest::addRow("the state") << "GET /state" + end << QByteArray("200");
    QTest::addRow("a file of the page") << "GET /board.js" + end << QByteArray("200");
    QTest::addRow("HEAD") << "HEAD /state" + end << QByteArray("200");
    QTest::addRow("up and out") << "GET /../../etc/passwd" + end << QByteArray("404");
    QTest::addRow("up, escaped") << "GET /%2e%2e/%2e%2e/etc/passwd" + end << QByteArray("404");
    QTest::addRow("a NUL in the path") << "GET /%00" + end << QByteArray("404");
    QTest::addRow("a NUL after a file") << "GET /board.js%00.html" + end << QByteArray("404");
    // A query of arbitrary bytes, escapes included, is expected to leave the path "/state"
    // answered with 200.
    QTest::addRow("a query of any bytes")
        << "GET /state?\x01\xff%00%zz&&==;'\"<>" + end << QByteArray("200");
    QTest::addRow("POST changes nothing")
        << QByteArray("POST /state HTTP/1.1\r\nHost: b\r\nContent-Length: 2\r\nConnection: "
                      "close\r\n\r\n{}")
        << QByteArray("405");
    QTest::addRow("DELETE") << "DELETE /state" + end << QByteArray("405");
    // A TLS greeting: no answer, the connection closed.
    QTest::addRow("no HTTP at all")
        << QByteArrayLiteral("\x16\x03\x01\x02\x00\x01\x00\r\n\r\n") << QByteArray();
}

void BoardTest::answersOnlyItsPaths()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    const quint16 port = board().port();
    const QByteArray answer = exchange(port, request);
    QCOMPARE(::status(answer), status);
    // Every 200 answer must carry this Content-Security-Policy header.
    if (status == "200")
        QVERIFY(answer.contains("Content-Security-Policy: default-src 'none'"));
}

void BoardTest::pageHoldsTheStateEscaped()
{
    HttpBoard &b = board();
    b.setState(R"({"stations":[{"name":"</script><script>alert(1)</script>"}]})");
    const QByteArray page = body(get(b.port(), "/"));
    QCOMPARE(page.count("</script>"), 1);
    QVERIFY(page.contains(R"(\u003c/script>\u003cscript>alert(1)\u003c/script>)"));
}

void BoardTest::hugeHeaderIsRefusedAndOthersAnswered()
{
    const quint16 port = board().port();
    const int fd = connectTo(port);
    QVERIFY(fd >= 0);
    // The board may close before it has taken it all.
    QByteArray huge =
        "GET / HTTP/1.1\r\nHost: b\r\nX-Filler: " + QByteArray(1 << 20, 'a') + "\r\n\r\n";
    sendAll(fd, huge);
    const QByteArray answer = readFrom(fd, 5000);
    ::close(fd);
    // Refusing with 431 or 413 and closing without an answer are both accepted.
    QVERIFY2(status(answer) == "431" || status(answer) == "413" || answer.isEmpty(),
             answer.left(200).constData());
    QCOMPARE(status(get(port, "/state")), "200");
}

void BoardTest::idleConnectionsHoldNobodyUp()
{
    const quint16 port = board().port();
    std::vector<int> idle;
    // A thousand connections are held open: the even ones send nothing, and the odd ones stop
    // before the blank line that ends the headers.
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectTo(port);
        QVERIFY2(fd >= 0, "the test's own descriptors ran out");
        // Half say nothing at all, half stop halfway through their headers.
        if (i % 2)
            sendAll(fd, "GET /state HTTP/1.1\r\nHost: b\r\n");
        idle.push_back(fd);
    }
    // Both paths must still be answered while all thousand connections are held.
    QCOMPARE(status(get(port, "/state")), "200");
    QCOMPARE(status(get(port, "/")), "200");
    for (int fd : idle)
        ::close(fd);
}

void BoardTest::streamThatReadsNothingIsBoundedAndResynced()
{
    HttpLimits limits;
    // At most 16 events are kept for a stream that has fallen behind.
    limits.backlogEvents = 16;
    HttpBoard &b = board(limits);
    const int slow = connectTo(b.port());
    QVERIFY(slow >= 0);
    sendAll(slow, "GET /events HTTP/1.1\r\nHost: b\r\n\r\n");
    // Waits until the board counts the stream, so the events published next are meant for it.
    QTRY_COMPARE(b.streams(), 1);
    // Far more than the kernel's buffers hold for it: 24 MB.
    const QByteArray big = '"' + QByteArray(60000, 'x') + '"';
    for (int i = 0; i < 400; ++i)
        b.publish("station", big);
    // The others are answered meanwhile.
    QCOMPARE(status(get(b.port(), "/state")), "200");
    // Fallen behind what is kept: the whole state again (after the first), not
    // every event it missed.
    QByteArray got;
    // Reads in 200 ms slices until a second full state arrives or 20 seconds have passed.
    for (QDeadlineTimer deadline(20000); got.count("event: state") < 2 && !deadline.hasExpired();)
        got += readFrom(slow, 200);
    QVERIFY2(got.count("event: state") >= 2, QByteArray::number(got.size()));
    // Fewer than 400 station events shows that the events it missed were dropped and not queued.
    QVERIFY2(got.count("event: station") < 400, QByteArray::number(got.count("event: station")));
    // Caught up, it is told what comes next.
    b.publish("station", "{}");
    got = readFrom(slow, 20000, "data: {}\n\n");
    ::close(slow);
    QVERIFY(got.contains("data: {}\n\n"));
}

void BoardTest::streamsBeyondTheLimitAreTurnedAway()
{
    HttpLimits limits;
    // At most three event streams at once.
    limits.streams = 3;
    HttpBoard &b = board(limits);
    std::vector<int> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(connectTo(b.port()));
        sendAll(open.back(), "GET /events HTTP/1.1\r\nHost: b\r\n\r\n");
        // Each stream's first event is the whole state.
        QVERIFY(readFrom(open.back(), 5000, "event: state").contains("event: state"));
    }
    // A fourth stream is refused with 503 while three are open.
    QCOMPARE(status(get(b.port(), "/events")), "503");
    ::close(open.back());
    open.pop_back();
    // A waiting stream is found gone when the next events (keep-alives at
    // least) cannot be written to it.
    QDeadlineTimer gone(10000);
    // Publishes keep-alives every 50 ms until the closed stream is noticed. qWait runs the event
    // loop, so the board can write to its sockets meanwhile.
    while (b.streams() > 2 && !gone.hasExpired()) {
        b.publish({}, "alive");
        QTest::qWait(50);
    }
    QCOMPARE(b.streams(), 2);
    // The slot freed by the closed stream takes a new stream, which again begins with the state.
    const int again = connectTo(b.port());
    sendAll(again, "GET /events HTTP/1.1\r\nHost: b\r\n\r\n");
    QVERIFY(readFrom(again, 5000, "event: state").contains("event: state"));
    open.push_back(again);
    for (int fd : open)
        ::close(fd);
}

// Runs the tests with a QCoreApplication and no GUI, which still gives the board's sockets an
// event loop.
QTEST_GUILESS_MAIN(BoardTest)
#include "tst_board.moc"
