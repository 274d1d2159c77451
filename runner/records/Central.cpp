#include "Central.h"

#include "Libpq.h"
#include "Results.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <vector>

namespace {

// How often a wait looks at the stop flag: a stop ends it well within a second.
constexpr int StopTurnMs = 50;

// The server's type numbers (pg_type.oid) of the values read as numbers.
constexpr Oid Int8 = 20, Int2 = 21, Int4 = 23, Float4 = 700, Float8 = 701;

QString lastError(PGconn *conn)
{
    return QString::fromUtf8(pq().PQerrorMessage(conn)).trimmed();
}

// What a station does about a refusal the server gives for how the station
// is set up; empty for one that passes when the server is back (a shutdown,
// too many connections, a timeout).
QString remedyFor(const QString &sqlState)
{
    if (sqlState.startsWith(u"28"))
        return QStringLiteral(
            "check ~/.pgpass (mode 0600) or the role's password (docs/records.md)");
    if (sqlState == u"42501")
        return QStringLiteral("grant the station's role SELECT and INSERT on the tables "
                              "(docs/records.md)");
    if (sqlState == u"3D000")
        return QStringLiteral("check the database the URI names");
    return {};
}

// A refusal while connecting, as libpq words it when verbose: the severity,
// then the SQLSTATE ("FATAL:  28P01: password ..."), then a LOCATION line.
// The code is taken out and the line of the server's source left off.
QString connectRefusal(PGconn *conn, QString &sqlState)
{
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    QStringList lines = lastError(conn).split(u'\n');
    lines.removeIf([](const QString &l) { return l.startsWith(u"LOCATION:"); });
    QString text = lines.join(u'\n');
    if (const QRegularExpressionMatch m = code.match(text); m.hasMatch()) {
        sqlState = m.captured(1);
        text.remove(m.capturedStart(1), 7);
    }
    return text;
}

// libpq numbers its parameters: ? becomes $1, $2 ... (none is in a quoted text).
QByteArray numbered(const QString &sql)
{
    QByteArray out;
    out.reserve(sql.size() + 16);
    int n = 0;
    QChar quote;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'?') {
            out += '$' + QByteArray::number(++n);
            continue;
        }
        out += QStringView(&c, 1).toUtf8();
    }
    return out;
}

SqlValue value(const PGresult *result, int row, int column)
{
    if (pq().PQgetisnull(result, row, column))
        return std::monostate();
    const char *text = pq().PQgetvalue(result, row, column);
    const int length = pq().PQgetlength(result, row, column);
    switch (pq().PQftype(result, column)) {
    case Int2:
    case Int4:
    case Int8:
        return QByteArray(text, length).toLongLong();
    case Float4:
    case Float8:
        return QByteArray(text, length).toDouble();
    default: {
        const QString s = QString::fromUtf8(text, length);
        return s.isNull() ? QStringLiteral("") : s;
    }
    }
}

// What follows the user's name in a URI: a ':' after the scheme, before
// the last '@' ahead of the parameters. libpq may read it otherwise (a '/'
// in it makes the rest a host and port), and quote it back.
bool hasPassword(const QString &uri)
{
    const qsizetype start = uri.indexOf(u"://") + 3;
    qsizetype end = uri.indexOf(u'?', start);
    if (end < 0)
        end = uri.size();
    const qsizetype at = end > start ? uri.lastIndexOf(u'@', end - 1) : -1;
    const QStringView user = QStringView(uri).mid(start, at - start);
    return at >= start && user.indexOf(u':') >= 0 && user.indexOf(u':') + 1 < user.size();
}

// The server's schema version; NULL when it has none. Empty, or why not.
QString schemaVersion(CentralDatabase &server, SqlValue &found)
{
    QList<SqlRow> rows;
    QString why =
        server.exec(QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL"), {}, &rows);
    found = std::monostate();
    if (why.isEmpty() && sqlText(rows.value(0).value(0)) == u"t") {
        rows.clear();
        why = server.exec(QStringLiteral("SELECT max(version) FROM schema_version"), {}, &rows);
        found = rows.value(0).value(0);
    }
    return why;
}

QString ownerRuns(const CentralDatabase &server)
{
    return QStringLiteral("the tables' owner runs zentu-run server setup --db "
                          "postgresql://OWNER@%1 once, then grants this role what it prints "
                          "(docs/records.md)")
        .arg(server.where());
}

// A server without the schema has it made, and one of an older version is
// migrated, by a role that may (the tables' owner), one station at a time;
// one that has it is only read, so that a station's role needs no more than
// SELECT and INSERT. A newer one is refused. remedy: what the station is to
// do when its setting is what stopped it.
QString prepareSchema(CentralDatabase &server, QString &remedy)
{
    const auto version = [&](SqlValue &found) { return schemaVersion(server, found); };
    const auto check = [&remedy](const SqlValue &found) -> QString {
        const auto *v = std::get_if<qint64>(&found);
        if (v && *v > SchemaVersion) {
            remedy = QStringLiteral("upgrade this station's zentu-run");
            return QStringLiteral("the server's schema version %1 is newer than this runner's %2")
                .arg(*v)
                .arg(SchemaVersion);
        }
        return {};
    };
    SqlValue found;
    if (QString why = version(found); !why.isEmpty())
        return why;
    if (const auto *v = std::get_if<qint64>(&found); v && *v >= SchemaVersion)
        return check(found);
    // Concurrent CREATE ... IF NOT EXISTS can collide, and two migrations
    // would add a column twice: the first station does it, the others find it done.
    QString why = server.exec(QStringLiteral("BEGIN"));
    if (why.isEmpty())
        why = server.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7350019)"));
    if (why.isEmpty())
        why = version(found);
    const auto *older = std::get_if<qint64>(&found);
    if (why.isEmpty() && std::holds_alternative<std::monostate>(found)) {
        for (const QString &statement : createStatements(Dialect::Postgres))
            if (why.isEmpty())
                why = server.exec(statement);
        // A station's role may not make tables, nor should it: the grants
        // it holds were given on tables that are not there yet.
        if (!why.isEmpty() && server.sqlState() == u"42501") {
            remedy = ownerRuns(server);
            why = QStringLiteral("the server has no records tables yet, and this role may not "
                                 "make them: %1")
                      .arg(why);
        }
        const SqlValue v = qint64(SchemaVersion);
        if (why.isEmpty())
            why = server.exec(QStringLiteral("INSERT INTO schema_version (version) SELECT "
                                             "CAST(? AS INTEGER) WHERE NOT EXISTS "
                                             "(SELECT 1 FROM schema_version)"),
                              {&v, 1});
    } else if (why.isEmpty() && older && *older < SchemaVersion) {
        why = migrate(server, int(*older), Dialect::Postgres);
        if (!why.isEmpty()) {
            if (server.sqlState() == u"42501")
                remedy = ownerRuns(server);
            why = QStringLiteral("migrating the server from schema version %1 to %2: %3")
                      .arg(*older)
                      .arg(SchemaVersion)
                      .arg(why);
        }
    }
    if (why.isEmpty())
        why = check(found);
    if (!why.isEmpty()) {
        server.exec(QStringLiteral("ROLLBACK"));
        return why;
    }
    return server.exec(QStringLiteral("COMMIT"));
}

struct Sent
{
    QString error;
    bool refused = false; // for what the run holds
};

// One run, in one transaction. A run the server has already is left as it is.
Sent forwardRun(CentralDatabase &server, ResultsDatabase &local, const QString &runId)
{
    // Read whole first: a row the file could not give would leave the run short.
    QList<SqlRow> rows[std::size(RecordOrder)];
    for (const Record t : RecordOrder)
        if (QString why = local.rows(t, runId, rows[int(t)]); !why.isEmpty())
            return {QStringLiteral("the local file: ") + why};
    if (rows[int(Record::Runs)].isEmpty())
        return {QStringLiteral("the local file has no run %1").arg(runId)};
    constexpr qsizetype RowsAStatement = 100;
    QString why = server.exec(QStringLiteral("BEGIN"));
    for (const Record t : RecordOrder) {
        const QList<SqlRow> &all = rows[int(t)];
        for (qsizetype first = 0; first < all.size() && why.isEmpty(); first += RowsAStatement) {
            const qsizetype count = std::min(RowsAStatement, all.size() - first);
            QList<SqlValue> values;
            for (qsizetype r = first; r < first + count; ++r)
                values.append(all[r]);
            why = server.exec(insertStatement(recordTable(t), int(count), true),
                              {values.constData(), size_t(values.size())});
            // Its steps came with it the first time.
            if (why.isEmpty() && t == Record::Runs && server.changes() == 0)
                return {server.exec(QStringLiteral("COMMIT"))};
        }
        if (!why.isEmpty())
            break;
    }
    if (!why.isEmpty()) {
        const bool refused = server.refusedContent();
        server.exec(QStringLiteral("ROLLBACK"));
        return {why, refused};
    }
    return {server.exec(QStringLiteral("COMMIT"))};
}

} // namespace

CentralDatabase::~CentralDatabase()
{
    if (conn_)
        pq().PQfinish(conn_);
}

QString CentralDatabase::waitFor(short events, const QDeadlineTimer &deadline, bool &timedOut)
{
    timedOut = false;
    for (;;) {
        if (stopped())
            return QStringLiteral("stopped");
        if (deadline.hasExpired()) {
            timedOut = true;
            return QStringLiteral("timed out");
        }
        pollfd p{pq().PQsocket(conn_), events, 0};
        const int n = ::poll(&p, 1, int(std::min<qint64>(deadline.remainingTime(), StopTurnMs)));
        if (n > 0)
            return {};
        if (n < 0 && errno != EINTR)
            return QString::fromLocal8Bit(std::strerror(errno));
    }
}

QString CentralDatabase::connect(const QString &uri)
{
    if (const QString why = loadLibpq(); !why.isEmpty())
        return why;
    // The URI's own connect_timeout, when it has one, comes after ours and wins.
    const QByteArray timeout = QByteArray::number(ConnectTimeoutSeconds);
    const QByteArray dbname = uri.toUtf8();
    const char *keywords[] = {"connect_timeout", "dbname", nullptr};
    const char *values[] = {timeout.constData(), dbname.constData(), nullptr};
    conn_ = pq().PQconnectStartParams(keywords, values, 1);
    if (!conn_)
        return QStringLiteral("out of memory");
    if (pq().PQstatus(conn_) == CONNECTION_BAD)
        return lastError(conn_);
    // Verbose while connecting only, for the refusal's SQLSTATE.
    pq().PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
    int seconds = ConnectTimeoutSeconds;
    if (PQconninfoOption *options = pq().PQconninfo(conn_)) {
        for (PQconninfoOption *o = options; o->keyword; ++o)
            if (qstrcmp(o->keyword, "connect_timeout") == 0 && o->val)
                seconds = std::max(2, QByteArray(o->val).toInt()); // as libpq reads it
        pq().PQconninfoFree(options);
    }
    const QDeadlineTimer deadline(seconds * 1000);
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;
         state = pq().PQconnectPoll(conn_)) {
        if (state == PGRES_POLLING_FAILED) {
            const QString why = connectRefusal(conn_, sqlState_);
            remedy_ = remedyFor(sqlState_);
            // No password to give (none in ~/.pgpass, or one libpq would not
            // read for others being able to): the station's setting too.
            if (remedy_.isEmpty() && pq().PQconnectionNeedsPassword(conn_))
                remedy_ = remedyFor(QStringLiteral("28P01"));
            return why;
        }
        bool timedOut = false;
        const QString why =
            waitFor(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, timedOut);
        if (timedOut)
            return QStringLiteral("no answer from the server within %1 s").arg(seconds);
        if (!why.isEmpty())
            return why;
    }
    pq().PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
    pq().PQsetnonblocking(conn_, 1);
    // The server's notices ("already exists, skipping") are not for the operator.
    pq().PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
    // The server gives up a statement it cannot finish in time (a lock held
    // elsewhere) as this side does, so nothing is left waiting there either.
    return exec(QStringLiteral("SET statement_timeout = %1").arg(answerSeconds_ * 1000));
}

QString CentralDatabase::where() const
{
    if (!conn_)
        return {};
    // A socket directory is no host a person names.
    const QString host = QString::fromUtf8(pq().PQhost(conn_));
    return (host.startsWith(u'/') ? QStringLiteral("localhost") : host) + u'/' +
           QString::fromUtf8(pq().PQdb(conn_));
}

int CentralDatabase::socket() const
{
    return conn_ ? pq().PQsocket(conn_) : -1;
}

QString CentralDatabase::takeNotices(QList<std::pair<QString, QString>> &notices)
{
    if (!conn_ || pq().PQstatus(conn_) != CONNECTION_OK)
        return QStringLiteral("not connected");
    if (!pq().PQconsumeInput(conn_))
        return lastError(conn_);
    while (PGnotify *n = pq().PQnotifies(conn_)) {
        notices.append({QString::fromUtf8(n->relname), QString::fromUtf8(n->extra)});
        pq().PQfreemem(n);
    }
    return pq().PQstatus(conn_) == CONNECTION_OK ? QString() : lastError(conn_);
}

bool CentralDatabase::refusedContent() const
{
    // 22: data exception, 23: integrity constraint, 54: a limit (an index row's size).
    return sqlState_.startsWith(u"22") || sqlState_.startsWith(u"23") ||
           sqlState_.startsWith(u"54");
}

QString CentralDatabase::exec(const QString &sql, std::span<const SqlValue> params,
                              QList<SqlRow> *rows)
{
    sqlState_.clear();
    changes_ = 0;
    if (!conn_ || pq().PQstatus(conn_) != CONNECTION_OK)
        return QStringLiteral("no connection to the server");
    std::vector<QByteArray> bytes(params.size());
    std::vector<const char *> values(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const SqlValue &v = params[i];
        if (const auto *text = std::get_if<QString>(&v))
            bytes[i] = text->toUtf8();
        else if (const auto *integer = std::get_if<qint64>(&v))
            bytes[i] = QByteArray::number(*integer);
        else if (const auto *real = std::get_if<double>(&v))
            bytes[i] = QByteArray::number(*real, 'g', QLocale::FloatingPointShortest);
        // Values always go as parameters, never into the statement's text.
        values[i] = std::holds_alternative<std::monostate>(v)
                        ? nullptr
                        : (bytes[i].constData() ? bytes[i].constData() : "");
    }
    if (!pq().PQsendQueryParams(conn_, numbered(sql).constData(), int(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0))
        return lastError(conn_);
    // A server that stops answering is left: its own statement_timeout ends
    // what it was doing; the connection is of no more use. A server that
    // answers says so itself first, and its connection stays usable.
    const QDeadlineTimer deadline(answerSeconds_ * 1000 + 500);
    const auto await = [&](short events) -> QString {
        bool timedOut = false;
        const QString why = waitFor(events, deadline, timedOut);
        if (why.isEmpty())
            return {};
        pq().PQfinish(conn_);
        conn_ = nullptr;
        return timedOut
                   ? QStringLiteral("the server did not answer within %1 s").arg(answerSeconds_)
                   : why;
    };
    for (int left; (left = pq().PQflush(conn_)) != 0;) {
        if (left < 0)
            return lastError(conn_);
        if (QString why = await(POLLIN | POLLOUT); !why.isEmpty())
            return why;
        if (!pq().PQconsumeInput(conn_))
            return lastError(conn_);
    }
    QString why;
    for (;;) {
        while (pq().PQisBusy(conn_)) {
            if (QString lost = await(POLLIN); !lost.isEmpty())
                return lost;
            if (!pq().PQconsumeInput(conn_))
                return lastError(conn_);
        }
        PGresult *result = pq().PQgetResult(conn_);
        if (!result)
            break;
        const ExecStatusType status = pq().PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (why.isEmpty()) {
                why = QString::fromUtf8(pq().PQresultErrorMessage(result)).trimmed();
                sqlState_ = QString::fromLatin1(pq().PQresultErrorField(result, PG_DIAG_SQLSTATE));
                if (remedy_.isEmpty())
                    remedy_ = remedyFor(sqlState_);
            }
        } else {
            changes_ = QByteArray(pq().PQcmdTuples(result)).toLongLong();
            for (int r = 0; rows && r < pq().PQntuples(result); ++r) {
                SqlRow row;
                for (int c = 0; c < pq().PQnfields(result); ++c)
                    row.append(value(result, r, c));
                rows->append(row);
            }
        }
        pq().PQclear(result);
    }
    return why;
}

bool isCentralUri(const QString &text)
{
    return text.startsWith(u"postgresql://") || text.startsWith(u"postgres://");
}

QString checkCentralUri(const QString &uri)
{
    static const QString noPassword =
        QStringLiteral("a password does not belong in the URI: put it in ~/.pgpass "
                       "or a service file");
    if (hasPassword(uri))
        return noPassword;
    if (const QString why = loadLibpq(); !why.isEmpty())
        return why;
    char *error = nullptr;
    PQconninfoOption *options = pq().PQconninfoParse(uri.toUtf8().constData(), &error);
    if (options == nullptr) {
        // libpq's message quotes what it could not read, which may be a password.
        QString why = uri.contains(QLatin1String("password"), Qt::CaseInsensitive) ? noPassword
                      : error ? QString::fromUtf8(error).trimmed()
                              : QStringLiteral("not a connection URI");
        pq().PQfreemem(error);
        return why;
    }
    QString why;
    for (PQconninfoOption *o = options; o->keyword != nullptr; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0')
            why = noPassword;
    pq().PQconninfoFree(options);
    return why;
}

Forwarding forwardRuns(const QString &uri, ResultsDatabase &local, const std::atomic_bool *stop)
{
    Forwarding f;
    QStringList pending;
    if (const QString why = local.unforwarded(pending); !why.isEmpty()) {
        f.error = QStringLiteral("the local file: ") + why;
        return f;
    }
    f.left = int(pending.size());
    // Runs set aside before are said after every forwarding: nothing sends them until asked.
    if (ResultsDatabase::Backlog b; local.backlog(b).isEmpty())
        f.aside = int(b.setAside.size());
    if (pending.isEmpty())
        return f;
    CentralDatabase server(stop);
    QString remedy;
    const auto end = [&](const QString &why) {
        f.stopped = server.stopped();
        f.error = f.stopped ? QStringLiteral("stopped") : why;
        if (!f.stopped)
            f.remedy = remedy.isEmpty() ? server.remedy() : remedy;
        return f;
    };
    if (server.stopped())
        return end({});
    if (const QString why = server.connect(uri); !why.isEmpty())
        return end(why);
    if (const QString why = prepareSchema(server, remedy); !why.isEmpty())
        return end(why);
    for (const QString &runId : pending) {
        const Sent sent = forwardRun(server, local, runId);
        if (sent.refused && !server.stopped()) {
            // Kept in the file, never sent again: it must not hold back the runs after it.
            if (const QString why = local.setAside(runId, sent.error); !why.isEmpty())
                return end(QStringLiteral("the local file: ") + why);
            f.setAside.append(runId + QStringLiteral(": ") + sent.error);
            ++f.aside;
            --f.left;
            continue;
        }
        if (!sent.error.isEmpty())
            return end(sent.error);
        if (const QString why = local.markForwarded(runId); !why.isEmpty())
            return end(QStringLiteral("the local file: ") + why);
        ++f.forwarded;
        --f.left;
    }
    return f;
}

QString selectCentral(const QString &uri, const QList<Selection> &selections,
                      const std::atomic_bool *stop, int answerSeconds)
{
    CentralDatabase server(stop, answerSeconds);
    if (QString why = server.connect(uri); !why.isEmpty())
        return why;
    // A server no station has migrated yet is read as this version reads it.
    SqlValue found;
    if (QString why = schemaVersion(server, found); !why.isEmpty())
        return why;
    if (const auto *v = std::get_if<qint64>(&found); v && *v < SchemaVersion)
        for (const QString &view : readingViews(int(*v), Dialect::Postgres))
            if (QString why = server.exec(view); !why.isEmpty())
                return why;
    for (const Selection &s : selections) {
        QList<SqlRow> rows;
        const QList<SqlValue> params = sqlValues(s.params);
        if (QString why = server.exec(s.sql, {params.constData(), size_t(params.size())}, &rows);
            !why.isEmpty())
            return why;
        s.rows->append(sqlTexts(rows));
    }
    return {};
}

namespace {

// An index is no part of the schema's version: a server made before one came
// is given it by its owner's setup, never by a station's forwarding. Each is
// built as plain CREATE INDEX, which holds that table's inserts meanwhile (a
// few seconds at a line's year of records); a concurrent build that failed
// would leave an invalid index that IF NOT EXISTS then takes for made.
QString makeMissingIndexes(CentralDatabase &server, QStringList &made)
{
    QList<SqlRow> rows;
    if (QString why = server.exec(QStringLiteral("SELECT indexname FROM pg_indexes WHERE "
                                                 "schemaname = current_schema()"),
                                  {}, &rows);
        !why.isEmpty())
        return why;
    QStringList there;
    for (const QStringList &r : sqlTexts(rows))
        there.append(r.value(0));
    const QStringList names = indexNames(Dialect::Postgres),
                      statements = indexStatements(Dialect::Postgres);
    Q_ASSERT(names.size() == statements.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (there.contains(names[i]))
            continue;
        if (QString why = server.exec(statements[i]); !why.isEmpty())
            return why;
        made.append(names[i]);
    }
    return {};
}

} // namespace

CentralSetup setUpCentral(const QString &uri)
{
    CentralSetup setup;
    CentralDatabase server;
    SqlValue found;
    QList<SqlRow> rows;
    QString why = server.connect(uri);
    if (why.isEmpty())
        why = schemaVersion(server, found);
    if (const auto *v = std::get_if<qint64>(&found))
        setup.before = int(*v);
    if (why.isEmpty())
        why = prepareSchema(server, setup.remedy);
    if (why.isEmpty())
        why = makeMissingIndexes(server, setup.indexesMade);
    if (why.isEmpty())
        why = server.exec(
            QStringLiteral("SELECT current_database(), current_schema(), current_user"), {}, &rows);
    if (!why.isEmpty()) {
        setup.error = why;
        if (setup.remedy.isEmpty())
            setup.remedy = server.remedy();
        // The owner is who is told to run this: it is told what it lacks instead.
        if (setup.remedy == ownerRuns(server) || setup.remedy == remedyFor(QStringLiteral("42501")))
            setup.remedy = QStringLiteral("connect as a role that may create tables in the "
                                          "database's schema and owns the records' tables there "
                                          "(docs/records.md)");
        return setup;
    }
    const QStringList names = sqlTexts(rows).value(0);
    setup.database = names.value(0);
    setup.schema = names.value(1);
    setup.owner = names.value(2);
    for (const TableSpec &t : schemaTables())
        if (!t.localOnly)
            setup.tables.append(QLatin1String(t.name));
    return setup;
}
