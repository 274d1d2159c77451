/*
 * Folds the JSON notices stations send into a per-station live record, keyed by station name and
 * then by port, and builds the board page's JSON from that record merged with the shift history.
 * apply is the only writer of the live record. setHistory and setServer replace the history and
 * the server's reachability wholesale. The read side (stations, alarms, stationJson, figuresJson,
 * json) overlays live fixture tiles on the history's last runs and takes a station's heard time as
 * the later of its last notice and its last run's end. Caps on names, stations and ports bound
 * what notices can make the board keep.
 */
#include "LineState.h"

#include "model/UnitRun.h"

#include <QJsonDocument>

namespace {

// Bounds on what notices can make the board keep: a station's name is a
// record's (200 characters); a line has tens of stations, a station a few ports.
constexpr int NameChars = 200;
// A notice from a new station past this count is dropped whole, and apply returns empty for it.
constexpr int StationLimit = 1000;
// A new port past this count is ignored, but its station is still marked heard and still returned.
constexpr int FixtureLimit = 64;

// A state notice naming any word outside this list keeps the station's previous state, though its
// detail and backlog are still taken.
const QStringList States = {QStringLiteral("idle"), QStringLiteral("testing"),
                            QStringLiteral("stopped"), QStringLiteral("misconfigured")};

// A null time serialises as JSON null rather than as text, so a missing start or end stays
// distinguishable from a real time.
QJsonValue time(const QDateTime &t)
{
    return t.isNull() ? QJsonValue() : QJsonValue(isoTime(t));
}

// A whole of zero or less gives null instead of dividing by zero; 3 of 4 gives 0.75.
QJsonValue share(int part, int whole)
{
    return whole > 0 ? QJsonValue(double(part) / whole) : QJsonValue();
}

// The port, serial, testing flag and both times are always present; the six text fields appear
// only when non-empty, so a tile with no pending question has no question key.
QJsonObject fixtureJson(const QString &port, const FixtureTile &f)
{
    QJsonObject o{{QStringLiteral("port"), port},
                  {QStringLiteral("serial"), f.serial},
                  {QStringLiteral("testing"), f.testing()},
                  {QStringLiteral("startedAt"), time(f.startedAt)},
                  {QStringLiteral("endedAt"), time(f.endedAt)}};
    const std::pair<const char *, const QString *> texts[] = {
        {"step", &f.step},     {"outcome", &f.outcome}, {"question", &f.question},
        {"result", &f.result}, {"status", &f.status},   {"reason", &f.reason}};
    for (const auto &[key, text] : texts)
        if (!text->isEmpty())
            o.insert(QLatin1String(key), *text);
    return o;
}

} // namespace

// Unreadable JSON yields an empty object, so its station is empty and the notice is refused before
// anything is stored.
QString LineState::apply(const QByteArray &payload, const QDateTime &now)
{
    const QJsonObject n = QJsonDocument::fromJson(payload).object();
    const QString station = n.value(QStringLiteral("station")).toString();
    const QString event = n.value(QStringLiteral("event")).toString();
    if (station.isEmpty() || station.size() > NameChars || event.isEmpty())
        return {};
    // The cap is checked before live_[station], because that operator inserts a default entry for
    // an unknown name.
    if (!live_.contains(station) && live_.size() >= StationLimit)
        return {};
    StationLive &s = live_[station];
    // Every accepted notice refreshes heard, even one whose port is rejected below, which keeps
    // the silent alarm quiet.
    s.heard = now;
    auto text = [&n](const char *key) { return n.value(QLatin1String(key)).toString(); };
    if (event == u"state") {
        if (States.contains(text("state")))
            s.state = text("state");
        // The detail is replaced on each state notice (cleared when absent) and cut to 1000
        // characters.
        s.detail = text("detail").left(1000);
        // The backlog changes only when the notice carries a number; a missing backlog leaves the
        // old value, and a negative one is clamped to 0.
        if (const QJsonValue b = n.value(QStringLiteral("backlog")); b.isDouble()) {
            const int backlog = std::max(0, b.toInt());
            // The start time is taken only on a move from none or unknown (0 or -1) to some:
            // backlogs of 3 then 5 keep the first time, while 3, 0, then 2 restart it.
            if (backlog > 0 && s.backlog <= 0)
                s.backlogSince = now;
            s.backlog = backlog;
        }
        return station;
    }
    // The port name is cut to the same 200 characters as a station name before it is used as a
    // key.
    const QString port = text("port").left(NameChars);
    if (port.isEmpty() || (!s.fixtures.contains(port) && s.fixtures.size() >= FixtureLimit))
        return station;
    // operator[] creates a default tile for a new port whatever the event, including a unit or
    // step notice that arrives before any start.
    FixtureTile &f = s.fixtures[port];
    if (event == u"started") {
        // A start clears the whole tile, so the previous run's step, question, result and end time
        // do not carry over.
        f = FixtureTile{};
        f.serial = text("serial");
        f.run = text("run");
        f.startedAt = now;
        // A misconfigured station stays misconfigured while its ports test; every other state
        // becomes testing.
        if (s.state != u"misconfigured")
            s.state = QStringLiteral("testing");
    } else if (event == u"unit") {
        f.serial = text("serial");
    } else if (event == u"step") {
        f.step = text("step");
        f.outcome = text("outcome");
        f.question.clear(); // a step after the question: it was answered
    } else if (event == u"asked") {
        f.question = text("question");
    } else if (event == u"ended" || event == u"failed") {
        // Its start may have been missed (the board came up mid-run, or the
        // station gave the notice up): the end names its unit itself.
        const QString serial = text("serial"), run = text("run");
        // When the end names a different run or serial than the tile holds, the tile is reset to
        // that unit. For example, the tile holds run A and the end names run B.
        if ((!run.isEmpty() && run != f.run) || (!serial.isEmpty() && serial != f.serial)) {
            f = FixtureTile{};
            f.serial = serial;
            f.run = run;
        }
        // With no start seen, the start is set to the end time, so the tile reads as ended rather
        // than testing.
        if (f.startedAt.isNull())
            f.startedAt = now;
        f.question.clear();
        f.endedAt = now;
        f.result = event == u"failed" ? QStringLiteral("error") : text("result");
        f.status = text("status");
        f.reason = text("reason");
        // The station returns to idle only when no port still tests and it was testing; stopped
        // and misconfigured are left as they are.
        const bool busy = std::any_of(s.fixtures.cbegin(), s.fixtures.cend(),
                                      [](const FixtureTile &x) { return x.testing(); });
        if (!busy && s.state == u"testing")
            s.state = QStringLiteral("idle");
    }
    return station;
}

void LineState::setHistory(LineHistory history, const QDateTime &shiftStart)
{
    history_ = std::move(history);
    shiftStart_ = shiftStart;
}

void LineState::setServer(bool reached, const QString &why)
{
    server_ = reached;
    serverWhy_ = why;
}

// Gives the union of live and history station names, with no duplicates. The sort is needed
// because history-only names are appended after the live ones.
QStringList LineState::stations() const
{
    QStringList all = live_.keys();
    for (const QString &name : history_.stations.keys())
        if (!live_.contains(name))
            all.append(name);
    std::sort(all.begin(), all.end());
    return all;
}

// An unknown station gets a default StationLive (idle, never heard, backlog -1) and empty figures,
// so it raises only alarms the history supports.
QStringList LineState::alarms(const QString &station, const QDateTime &now) const
{
    QStringList found;
    const StationLive s = live_.value(station);
    const ShiftFigures figures = history_.stations.value(station);
    const QDateTime heard = std::max(s.heard, figures.lastRun);
    // A station that said it stopped is stopped, not silent.
    if (heard.isValid() && s.state != u"stopped" && heard.secsTo(now) > alarms_.silentSeconds)
        found.append(QStringLiteral("silent"));
    // This fires only with a threshold set and at least the minimum number of units. For example,
    // 3 first passes of 5 units is 0.6, which is under a threshold of 0.8.
    if (alarms_.yieldBelow && figures.units >= alarms_.yieldMinimumUnits &&
        double(figures.firstPass) / figures.units < *alarms_.yieldBelow)
        found.append(QStringLiteral("yield"));
    if (s.state == u"misconfigured")
        found.append(QStringLiteral("misconfigured"));
    // An unknown backlog (-1) or none never alarms; a backlog whose start was 400 s ago exceeds
    // the default 300.
    if (s.backlog > 0 && s.backlogSince.secsTo(now) > alarms_.backlogSeconds)
        found.append(QStringLiteral("forwarding"));
    return found;
}

// Fixtures start from the history's last run per port; live tiles then overwrite the ports they
// share, so fresh notices win.
QJsonObject LineState::stationJson(const QString &station, const QDateTime &now) const
{
    const StationLive s = live_.value(station);
    const ShiftFigures f = history_.stations.value(station);
    QMap<QString, FixtureTile> fixtures = history_.lastRuns.value(station);
    for (auto i = s.fixtures.cbegin(); i != s.fixtures.cend(); ++i)
        fixtures.insert(i.key(), i.value());
    QJsonArray ports;
    for (auto i = fixtures.cbegin(); i != fixtures.cend(); ++i)
        ports.append(fixtureJson(i.key(), i.value()));
    const QDateTime heard = std::max(s.heard, f.lastRun);
    QJsonObject o{
        {QStringLiteral("name"), station},
        {QStringLiteral("state"), s.heard.isValid() ? s.state : QStringLiteral("unknown")},
        {QStringLiteral("heard"), time(heard)},
        {QStringLiteral("alarms"), QJsonArray::fromStringList(alarms(station, now))},
        {QStringLiteral("fixtures"), ports},
        {QStringLiteral("units"), f.units},
        {QStringLiteral("firstPass"), f.firstPass},
        {QStringLiteral("finalPass"), f.finalPass},
        {QStringLiteral("firstPassYield"), share(f.firstPass, f.units)},
        {QStringLiteral("finalYield"), share(f.finalPass, f.units)},
        {QStringLiteral("interrupted"), f.interrupted},
        {QStringLiteral("refused"), f.refused}};
    // The backlog key is omitted while the station has never reported one (-1).
    if (s.backlog >= 0)
        o.insert(QStringLiteral("backlog"), s.backlog);
    if (!s.detail.isEmpty())
        o.insert(QStringLiteral("detail"), s.detail);
    return o;
}

// The line's yield divides summed counts, not an average of station yields. For example, 9 of 10
// plus 21 of 30 gives 30/40 = 0.75.
QJsonObject LineState::figuresJson() const
{
    QJsonArray hours;
    for (const HourYield &h : history_.hours)
        hours.append(QJsonObject{{QStringLiteral("hour"), time(h.hour)},
                                 {QStringLiteral("units"), h.units},
                                 {QStringLiteral("firstPass"), h.firstPass},
                                 {QStringLiteral("firstPassYield"), share(h.firstPass, h.units)}});
    QJsonArray failing;
    for (const FailingNow &f : history_.failing)
        failing.append(
            QJsonObject{{QStringLiteral("step"), f.step},
                        {QStringLiteral("failures"), f.failures},
                        {QStringLiteral("stations"), QJsonArray::fromStringList(f.stations)}});
    int units = 0, firstPass = 0, finalPass = 0;
    for (const ShiftFigures &s : history_.stations) {
        units += s.units;
        firstPass += s.firstPass;
        finalPass += s.finalPass;
    }
    return {{QStringLiteral("shiftStart"), time(shiftStart_)},
            {QStringLiteral("units"), units},
            {QStringLiteral("firstPassYield"), share(firstPass, units)},
            {QStringLiteral("finalYield"), share(finalPass, units)},
            {QStringLiteral("hours"), hours},
            {QStringLiteral("failing"), failing}};
}

// Stations come out in the sorted order stations() gives, and yieldBelow is present only when a
// threshold is configured.
QJsonObject LineState::json(const QDateTime &now) const
{
    QJsonArray stations;
    for (const QString &name : this->stations())
        stations.append(stationJson(name, now));
    QJsonObject server{{QStringLiteral("reached"), server_}};
    if (!serverWhy_.isEmpty())
        server.insert(QStringLiteral("why"), serverWhy_);
    QJsonObject whole{{QStringLiteral("now"), time(now)},
                      {QStringLiteral("server"), server},
                      {QStringLiteral("stations"), stations},
                      {QStringLiteral("figures"), figuresJson()}};
    if (alarms_.yieldBelow)
        whole.insert(QStringLiteral("yieldBelow"), *alarms_.yieldBelow);
    return whole;
}
