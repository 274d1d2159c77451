// What the board shows of a line: each station as its notices left it, and
// the shift's history as the runs table gives it. Nothing here that a fresh
// start cannot learn again from the table and the next notices.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct FixtureTile
{
    QString serial, run;
    QString step, outcome; // the step it reached and how it went
    QString question;      // waiting for the operator's answer, when not empty
    QString result;        // set when the unit's run ended
    QString status, reason;
    QDateTime startedAt, endedAt;
    bool testing() const { return endedAt.isNull() && !startedAt.isNull(); }
};

struct StationLive
{
    QString state = QStringLiteral("idle"); // idle, testing, stopped, misconfigured
    QString detail;
    int backlog = -1;                    // unknown until the station says
    QDateTime backlogSince;              // when its backlog last went from none to some
    QDateTime heard;                     // its last notice, or its last run's end
    QMap<QString, FixtureTile> fixtures; // by port
};

// A station's shift, by the records' definitions.
struct ShiftFigures
{
    int units = 0, firstPass = 0, finalPass = 0;
    int interrupted = 0, refused = 0;
    QDateTime lastRun; // the latest end of its runs in the shift
};

struct FailingNow
{
    QString step;
    int failures = 0;
    QStringList stations;
};

struct HourYield
{
    QDateTime hour; // its start, UTC
    int units = 0, firstPass = 0;
};

struct LineHistory
{
    QMap<QString, ShiftFigures> stations;
    // The newest run on each of a station's ports in the shift: a fresh board's tiles.
    QMap<QString, QMap<QString, FixtureTile>> lastRuns;
    QList<HourYield> hours;
    QList<FailingNow> failing;
};

struct Alarms
{
    // A station heard in its shift and silent past this shows as silent.
    int silentSeconds = 600;
    // A first-pass yield under it (0..1) is an alarm; none when empty.
    std::optional<double> yieldBelow;
    // A backlog that stays this long means nothing reaches the server.
    int backlogSeconds = 300;
    // Fewer units than this give no yield alarm: two units are no trend.
    int yieldMinimumUnits = 5;
};

class LineState
{
public:
    explicit LineState(Alarms alarms = {}) : alarms_(alarms) {}

    // A station's notice (its JSON payload): the station it was about, or
    // empty when it was none the board reads.
    QString apply(const QByteArray &payload, const QDateTime &now);
    void setHistory(LineHistory history, const QDateTime &shiftStart);
    void setServer(bool reached, const QString &why = {});

    QStringList stations() const;
    // The alarms of a station at now: "silent", "yield", "misconfigured", "forwarding".
    QStringList alarms(const QString &station, const QDateTime &now) const;
    QJsonObject stationJson(const QString &station, const QDateTime &now) const;
    QJsonObject figuresJson() const;
    // The whole page's state.
    QJsonObject json(const QDateTime &now) const;

private:
    Alarms alarms_;
    QMap<QString, StationLive> live_;
    LineHistory history_;
    QDateTime shiftStart_;
    bool server_ = false;
    QString serverWhy_;
};
