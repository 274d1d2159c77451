#include "Central.h"

#include "Results.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <libpq-fe.h>

#include <memory>
#include <vector>

namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

QString lastError(PGconn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

// Empty, or why not; rows, when asked, the number of rows it touched.
QString exec(PGconn *conn, const QByteArray &sql, const QStringList &values = {},
             int *rows = nullptr)
{
    std::vector<QByteArray> bytes;
    std::vector<const char *> params;
    for (const QString &v : values) {
        bytes.push_back(v.toUtf8());
        params.push_back(v.isNull() ? nullptr : bytes.back().constData());
    }
    // Values always go as parameters, never into the statement's text.
    const Result result(PQexecParams(conn, sql.constData(), int(params.size()), nullptr,
                                     params.data(), nullptr, nullptr, 0),
                        &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        return QString::fromUtf8(PQresultErrorMessage(result.get())).trimmed();
    if (rows)
        *rows = QByteArray(PQcmdTuples(result.get())).toInt();
    return {};
}

// "INSERT INTO t (a, b) VALUES ($1, $2)"
QByteArray insert(const Table &table, const char *conflict)
{
    const int count = int(QByteArray(table.columns).count(',')) + 1;
    QStringList marks;
    for (int i = 1; i <= count; ++i)
        marks.append(QStringLiteral("$%1").arg(i));
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO NOTHING")
        .arg(QLatin1String(table.name), QLatin1String(table.columns), marks.join(u", "),
             QLatin1String(conflict))
        .toUtf8();
}

Connection connect(const QString &uri)
{
    // The URI's own connect_timeout, when it has one, comes after ours and wins.
    const QByteArray timeout = QByteArray::number(ConnectTimeoutSeconds);
    const QByteArray dbname = uri.toUtf8();
    const char *keywords[] = {"connect_timeout", "dbname", nullptr};
    const char *values[] = {timeout.constData(), dbname.constData(), nullptr};
    Connection conn(PQconnectdbParams(keywords, values, 1), &PQfinish);
    // The server's notices ("already exists, skipping") are not for the operator.
    if (PQstatus(conn.get()) == CONNECTION_OK)
        PQsetNoticeProcessor(
            conn.get(), [](void *, const char *) {}, nullptr);
    return conn;
}

QString makeSchema(PGconn *conn)
{
    // One station at a time makes it: concurrent CREATE ... IF NOT EXISTS can collide.
    QString why = exec(conn, "BEGIN");
    if (why.isEmpty())
        why = exec(conn, "SELECT pg_advisory_xact_lock(7350019)");
    for (const QString &statement : schemaStatements())
        if (why.isEmpty())
            why = exec(conn, statement.toUtf8());
    if (why.isEmpty())
        why = exec(conn,
                   "INSERT INTO schema_version (version) SELECT $1 "
                   "WHERE NOT EXISTS (SELECT 1 FROM schema_version)",
                   {QString::number(SchemaVersion)});
    if (!why.isEmpty()) {
        exec(conn, "ROLLBACK");
        return why;
    }
    return exec(conn, "COMMIT");
}

// One run, in one transaction. A run the server has already is left as it is.
QString forwardRun(PGconn *conn, ResultsDatabase &local, const QString &runId)
{
    static const char *const conflicts[] = {"serial", "run_id", "run_id, seq", "run_id, seq",
                                            "run_id, seq, attempt"};
    QString why = exec(conn, "BEGIN");
    for (int t = 0; t < 5 && why.isEmpty(); ++t) {
        const QByteArray sql = insert(RecordTables[t], conflicts[t]);
        int inserted = 0;
        for (const QStringList &row : local.rows(RecordTables[t].name, runId)) {
            why = exec(conn, sql, row, &inserted);
            if (!why.isEmpty())
                break;
            // Its steps came with it the first time.
            if (t == 1 && inserted == 0)
                return exec(conn, "COMMIT");
        }
    }
    if (!why.isEmpty()) {
        exec(conn, "ROLLBACK");
        return why;
    }
    return exec(conn, "COMMIT");
}

} // namespace

bool isCentralUri(const QString &text)
{
    return text.startsWith(u"postgresql://") || text.startsWith(u"postgres://");
}

QString checkCentralUri(const QString &uri)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.toUtf8().constData(), &error);
    if (options == nullptr) {
        const QString why =
            error ? QString::fromUtf8(error).trimmed() : QStringLiteral("not a connection URI");
        PQfreemem(error);
        return why;
    }
    QString why;
    for (PQconninfoOption *o = options; o->keyword != nullptr; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0')
            why = QStringLiteral("a password does not belong in the URI: put it in ~/.pgpass "
                                 "or a service file");
    PQconninfoFree(options);
    return why;
}

Forwarding forwardRuns(const QString &uri, ResultsDatabase &local)
{
    Forwarding f;
    const QStringList pending = local.unforwarded();
    f.left = int(pending.size());
    if (pending.isEmpty())
        return f;
    // The URI's own connect_timeout, when it has one, comes after ours and wins.
    const QByteArray timeout = QByteArray::number(ConnectTimeoutSeconds);
    const QByteArray dbname = uri.toUtf8();
    const char *keywords[] = {"connect_timeout", "dbname", nullptr};
    const char *values[] = {timeout.constData(), dbname.constData(), nullptr};
    const Connection conn(PQconnectdbParams(keywords, values, 1), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        f.error = lastError(conn.get());
        return f;
    }
    // The server's notices ("already exists, skipping") are not for the operator.
    PQsetNoticeProcessor(
        conn.get(), [](void *, const char *) {}, nullptr);
    if (const QString why = makeSchema(conn.get()); !why.isEmpty()) {
        f.error = why;
        return f;
    }
    for (const QString &runId : pending) {
        if (const QString why = forwardRun(conn.get(), local, runId); !why.isEmpty()) {
            f.error = why;
            return f;
        }
        local.markForwarded(runId);
        ++f.forwarded;
        --f.left;
    }
    return f;
}

QString selectCentral(const QString &uri, const QList<Selection> &selections)
{
    const Connection conn = connect(uri);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return lastError(conn.get());
    for (const Selection &s : selections) {
        // libpq numbers its parameters: ? becomes $1, $2 ...
        QString numbered;
        int n = 0;
        for (const QChar c : s.sql)
            numbered += c == u'?' ? QStringLiteral("$%1").arg(++n) : QString(c);
        std::vector<QByteArray> bytes;
        std::vector<const char *> values;
        for (const QString &p : s.params)
            bytes.push_back(p.toUtf8());
        for (const QByteArray &b : bytes)
            values.push_back(b.constData());
        const Result result(PQexecParams(conn.get(), numbered.toUtf8().constData(),
                                         int(values.size()), nullptr, values.data(), nullptr,
                                         nullptr, 0),
                            &PQclear);
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
            return QString::fromUtf8(PQresultErrorMessage(result.get())).trimmed();
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            QStringList row;
            for (int c = 0; c < PQnfields(result.get()); ++c)
                row.append(PQgetisnull(result.get(), r, c)
                               ? QString()
                               : QString::fromUtf8(PQgetvalue(result.get(), r, c)));
            s.rows->append(row);
        }
    }
    return {};
}
