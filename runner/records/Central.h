// The central results database a line's stations share: PostgreSQL, reached
// by a libpq connection URI. Stations keep their runs in their local file
// first and forward them here; a run already here is never sent twice.
#pragma once

#include "Store.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <utility>

class ResultsDatabase;
struct pg_conn;

// True when text names a server (postgresql:// or postgres://) rather than a file.
bool isCentralUri(const QString &text);
// Empty when uri can be used; else why not. A password in it is refused:
// it belongs in ~/.pgpass or a service file, never on a command line. The
// refusal never repeats what follows the user's name.
QString checkCentralUri(const QString &uri);

// A server that cannot be reached is given up after the connect timeout
// (unless the URI says otherwise); one that took the connection, after it has
// left a statement unanswered this long.
constexpr int ConnectTimeoutSeconds = 3;
constexpr int AnswerTimeoutSeconds = 5;

// The server as a store. Every wait on it ends at its timeout, or at once
// when *stop is set (a stop signal's flag).
class CentralDatabase : public Store
{
public:
    // answerSeconds: how long a statement may go unanswered.
    explicit CentralDatabase(const std::atomic_bool *stop = nullptr,
                             int answerSeconds = AnswerTimeoutSeconds)
        : stop_(stop), answerSeconds_(answerSeconds)
    {
    }
    ~CentralDatabase() override;
    CentralDatabase(const CentralDatabase &) = delete;
    CentralDatabase &operator=(const CentralDatabase &) = delete;

    // Empty, or why not.
    QString connect(const QString &uri);
    QString exec(const QString &sql, std::span<const SqlValue> params = {},
                 QList<SqlRow> *rows = nullptr) override;
    qint64 changes() const override { return changes_; }
    // The last error's SQLSTATE; empty when it had none (a timeout, a stop).
    QString sqlState() const { return sqlState_; }
    // True when the last statement was refused for what it holds: a value
    // too long or malformed, a key or a check broken.
    bool refusedContent() const;
    bool stopped() const { return stop_ && stop_->load(); }
    // What to do when the server turned this station away for how it is set
    // up (its password, its role's grants, the database's name) rather than
    // for being out of reach; empty when nothing did. Kept once set.
    QString remedy() const { return remedy_; }
    // The server as a remedy names it: HOST/DATABASE.
    QString where() const;
    // The connection's socket, readable when the server sent something
    // unasked (a LISTEN's notice, its going away); -1 when there is none.
    int socket() const;
    // Every notice come since last asked, as (channel, payload), appended to
    // notices. Empty, or why the connection is lost.
    QString takeNotices(QList<std::pair<QString, QString>> &notices);

private:
    // Until the socket is ready for events, the deadline or a stop: empty
    // when it is ready; else why not, and timedOut says when the deadline came.
    QString waitFor(short events, const QDeadlineTimer &deadline, bool &timedOut);

    pg_conn *conn_ = nullptr;
    const std::atomic_bool *stop_;
    int answerSeconds_;
    qint64 changes_ = 0;
    QString sqlState_;
    QString remedy_;
};

struct Forwarding
{
    int forwarded = 0;    // runs the server got now
    int left = 0;         // runs still only in the local file, to be sent later
    QStringList setAside; // "RUN_ID: why": refused for what they hold, kept only locally
    int aside = 0;        // every run set aside in the file and not dropped, these too
    QString error;        // why the server could not take the others
    // Set when error is the station's setting, not an outage: what to do.
    // Such runs wait until it is mended, however often the server is up.
    QString remedy;
    bool stopped = false; // a stop signal ended it
};

// Sends the server every run of local it lacks, one transaction a run.
Forwarding forwardRuns(const QString &uri, ResultsDatabase &local,
                       const std::atomic_bool *stop = nullptr);

// One query of a report: the rows sql selects, ? bound to params in order.
struct Selection
{
    QString sql;
    QStringList params;
    QList<QStringList> *rows;
};

// Each selection's rows, over one connection to the server. Empty, or why
// not; *stop set ends the wait at once.
QString selectCentral(const QString &uri, const QList<Selection> &selections,
                      const std::atomic_bool *stop = nullptr,
                      int answerSeconds = AnswerTimeoutSeconds);

// The server as its owner set it up: the schema made or migrated, with
// nothing to forward.
struct CentralSetup
{
    int before = 0;                  // the schema version found; 0: none
    QString database, schema, owner; // as the server names them
    QStringList tables;              // the records' tables on the server
    QStringList indexesMade;         // those an existing schema lacked, made now
    QString error, remedy;           // why not, and what to do when it is a setting
};

// Makes the schema on a server that has none, or migrates an older one, as
// the role uri names, which must be allowed to (the tables' owner); gives
// one of this version the indexes it lacks (made before they came).
CentralSetup setUpCentral(const QString &uri);
