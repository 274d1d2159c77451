/*
 * Keeps the HttpBoard fed from the central database on the Qt event loop. start shows a connecting
 * state and calls connectServer. connectServer opens a connection, LISTENs, makes the session
 * read-only, watches its socket for notices and reads the history with reread. Any failure goes to
 * lose, which drops the connection and tries again after RetryMs. Notices change LineState one
 * station at a time and are shown as station events. An ended unit pulls the next reread to within
 * RereadMs, and reread otherwise repeats every RefreshMs. tick catches a new shift and alarms that
 * change with time alone.
 */
#include "LineReader.h"

#include "HttpBoard.h"
#include "records/Central.h"
#include "records/LineNotices.h"

#include <QJsonDocument>

namespace {

// Delay before reconnecting after lose.
constexpr int RetryMs = 2000;
// A unit's end shows on its tile at once; the shift's figures follow, read
// again at most this often however fast units end.
constexpr int RereadMs = 3000;
// The hour's window moves and a server gone quiet is noticed by reading.
constexpr int RefreshMs = 30000;
// How often tick checks for a new shift and for time-driven alarm changes.
constexpr int TickMs = 5000;
// Below HttpLimits' default of 20 idle seconds, so an idle stream is not closed.
constexpr int KeepAliveMs = 15000;

// Compact JSON has no line break, as one SSE data line needs.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// options_ is declared before state_, so it is already moved in when state_ takes its alarms.
LineReader::LineReader(ReaderOptions options, HttpBoard &http, QObject *parent)
    : QObject(parent), options_(std::move(options)), http_(http), state_(options_.alarms)
{
    retry_.setSingleShot(true);
    retry_.setInterval(RetryMs);
    connect(&retry_, &QTimer::timeout, this, &LineReader::connectServer);
    // reread_ gets its interval from each start call, RereadMs or RefreshMs.
    reread_.setSingleShot(true);
    connect(&reread_, &QTimer::timeout, this, &LineReader::reread);
    tick_.setInterval(TickMs);
    connect(&tick_, &QTimer::timeout, this, &LineReader::tick);
    keepAlive_.setInterval(KeepAliveMs);
    // An empty name sends an SSE comment rather than an event.
    connect(&keepAlive_, &QTimer::timeout, this, [this] { http_.publish({}, "alive"); });
}

LineReader::~LineReader() = default;

void LineReader::start()
{
    state_.setServer(false, QStringLiteral("connecting"));
    show();
    tick_.start();
    keepAlive_.start();
    connectServer();
}

void LineReader::connectServer()
{
    // The notifier goes before the connection whose socket it watches.
    notifier_.reset();
    db_ = std::make_unique<CentralDatabase>();
    QString why = db_->connect(options_.uri);
    // Listening before reading: a notice sent meanwhile is not lost, only
    // applied to a state that already has it.
    if (why.isEmpty())
        why = db_->exec(QStringLiteral("LISTEN ") + QLatin1String(LineChannel));
    // The board never writes, whatever its role may.
    if (why.isEmpty())
        why = db_->exec(QStringLiteral("SET default_transaction_read_only = on"));
    if (!why.isEmpty()) {
        lose(why);
        return;
    }
    // Set only on success; lose resets it, so a dropped connection is never watched.
    notifier_ = std::make_unique<QSocketNotifier>(db_->socket(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &LineReader::readNotices);
    state_.setServer(true);
    // The whole history is read before notices are applied to it.
    reread();
}

void LineReader::lose(const QString &why)
{
    notifier_.reset();
    db_.reset();
    // Stopped so no reread is due while there is no connection; retry_ brings one back through
    // connectServer.
    reread_.stop();
    state_.setServer(false, why);
    show();
    retry_.start();
}

void LineReader::readNotices()
{
    // lose may already have dropped the connection when the notifier fires.
    if (!db_)
        return;
    QList<std::pair<QString, QString>> notices;
    // Notices already taken are applied even when an error comes with them; lose runs after.
    const QString why = db_->takeNotices(notices);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool ended = false;
    for (const auto &[channel, payload] : std::as_const(notices)) {
        const QByteArray bytes = payload.toUtf8();
        // An empty station means the payload changed no station and is not shown.
        const QString station = state_.apply(bytes, now);
        if (station.isEmpty())
            continue;
        show(station);
        // A plain substring test on the payload.
        ended = ended || bytes.contains("\"event\":\"ended\"");
    }
    // The reread only moves earlier: one due in 25 s is pulled to 3 s, and one due in 1 s is left.
    if (!why.isEmpty())
        lose(why);
    else if (ended && (!reread_.isActive() || reread_.remainingTime() > RereadMs))
        reread_.start(RereadMs);
}

void LineReader::reread()
{
    if (!db_)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Kept so tick can tell when the shift turns.
    shiftStart_ = shiftStart(options_.shifts, now);
    LineHistory history;
    const QString why = readHistory(*db_, {shiftStart_, now, options_.includeSimulated}, history);
    if (!why.isEmpty()) {
        lose(why);
        return;
    }
    state_.setHistory(std::move(history), shiftStart_);
    show();
    // Notices that came while it read.
    readNotices();
    // Checked again since readNotices may have dropped the connection.
    if (db_)
        reread_.start(RefreshMs);
}

void LineReader::tick()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A new shift means new history; reread shows it whole.
    if (db_ && shiftStart(options_.shifts, now) != shiftStart_) {
        reread();
        return;
    }
    // Silence grows with time alone: an alarm may come without a notice.
    for (const QString &station : state_.stations())
        if (state_.alarms(station, now) != shownAlarms_.value(station))
            show(station);
}

void LineReader::show(const QString &station)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QJsonObject whole = state_.json(now);
    // The whole state carries every station's alarms, so all are recorded as shown, not only the
    // one published.
    for (const QString &name : state_.stations())
        shownAlarms_[name] = state_.alarms(name, now);
    // The whole state always goes to setState, so /state, the page and new streams stay current
    // even when only one station is published.
    http_.setState(compact(whole));
    if (station.isEmpty())
        http_.publish("state", compact(whole));
    else
        http_.publish("station",
                      compact({{QStringLiteral("now"), whole.value(QStringLiteral("now"))},
                               {QStringLiteral("station"), state_.stationJson(station, now)}}));
}
