/*
 * Implements the server setup command. It parses --db and the two role names and checks them, then
 * has setUpCentral make or migrate the records' schema on that server. It reports what was done
 * and prints GRANT statements for the database's owner to run, without running them itself.
 * Refusals from the server go through fail, and bad command lines go through serverUsage.
 */
#include "ServerCommand.h"

#include "Usage.h"
#include "model/ShownText.h"
#include "records/Central.h"
#include "records/Schema.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdio>

namespace {

// A refusal is printed as one shown line and returns UsageError, so a refused setup exits like a
// usage error, as the help text says.
int fail(const QString &text)
{
    printError(shownLine(text));
    return UsageError;
}

int serverUsage(const QString &text)
{
    return usage(text, QStringLiteral("server"));
}

// A name as SQL reads it whatever it holds: quoted unless it is plain.
QString identifier(const QString &name)
{
    // Only a lowercase letter or underscore followed by lowercase letters, digits or underscores
    // stays bare: "station" stays as it is, "Line-2" becomes "Line-2" in double quotes, and a"b
    // becomes "a""b". Upper case is quoted too, since PostgreSQL folds an unquoted name to lower
    // case.
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (plain.match(name).hasMatch())
        return name;
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// What each role needs, and no more: a station reads the schema's version
// and a unit's last run (the interlock) and inserts its runs; a reader only
// selects. The default privileges carry both to tables a later version adds.
QString grants(const CentralSetup &s, const QString &station, const QString &reader)
{
    const QString db = identifier(s.database), schema = identifier(s.schema),
                  owner = identifier(s.owner);
    // A station only reads schema_version, so that table is dropped from the ones it may insert
    // into; the reader's list, all, still holds it.
    QStringList records = s.tables;
    records.removeAll(QStringLiteral("schema_version"));
    const QString all = s.tables.join(QStringLiteral(", ")),
                  written = records.join(QStringLiteral(", "));
    QString text;
    for (const auto &[role, what] :
         {std::pair{station, QStringLiteral("a station's role: forwarding and the interlock")},
          std::pair{reader, QStringLiteral("a reader's role: yield, report and the other "
                                           "queries, SELECT only")}}) {
        const QString r = identifier(role);
        // The role's kind is picked by comparing names. runServer refuses equal names, so one pass
        // is the station's and the other the reader's.
        const bool writes = role == station;
        text += QStringLiteral("-- %1\n").arg(what);
        text += QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2;\n").arg(db, r);
        text += QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2;\n").arg(schema, r);
        if (writes)
            text += QStringLiteral("GRANT SELECT ON schema_version TO %1;\n"
                                   "GRANT SELECT, INSERT ON %2 TO %1;\n")
                        .arg(r, written);
        else
            text += QStringLiteral("GRANT SELECT ON %1 TO %2;\n").arg(all, r);
        // Default privileges cover tables the owner's role makes later in this schema, such as
        // those a migration adds, so they need no new grant.
        text += QStringLiteral("ALTER DEFAULT PRIVILEGES FOR ROLE %1 IN SCHEMA %2\n"
                               "    GRANT %3 ON TABLES TO %4;\n")
                    .arg(owner, schema,
                         writes ? QStringLiteral("SELECT, INSERT") : QStringLiteral("SELECT"), r);
    }
    return text;
}

} // namespace

int runServer(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db{"db",
                                "The PostgreSQL server at URI, as the role that is to own "
                                "the records' tables.",
                                "URI"};
    const QCommandLineOption stationRole{
        "station-role", "The stations' role the grants are printed for (default: station).", "ROLE",
        "station"};
    const QCommandLineOption readerRole{
        "reader-role", "The readers' role the grants are printed for (default: reader).", "ROLE",
        "reader"};
    const QCommandLineOption help{"help", "Shows this help."};
    parser.addOptions({db, stationRole, readerRole, help});
    parser.addPositionalArgument("setup", "Makes or migrates the schema, and prints the grants.");
    parser.setApplicationDescription(
        "Makes the records' tables on a server that has none, or migrates an older one, with "
        "nothing to forward, and gives one of this version the indexes it lacks; then prints the "
        "grants a station's role and a reader's need, for "
        "the database's owner to run.\nExits 0 when the schema is ready, 2 on a usage error or "
        "a refusal.");
    if (!parser.parse(arguments.mid(1)))
        return serverUsage(usageError(parser));
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The parser's own first line, its usage, is swapped for ServerUsage; the rest of its help
        // is kept from the first newline on.
        std::fputs(qPrintable(QStringLiteral("Usage: %1\n").arg(QLatin1StringView(ServerUsage)) +
                              text.mid(text.indexOf(u'\n') + 1)),
                   stdout);
        return 0;
    }
    // Exactly one positional word, setup, is accepted; none, another word, or extra words all get
    // the usage line.
    if (parser.positionalArguments() != QStringList{QStringLiteral("setup")})
        return serverUsage(QStringLiteral("usage: ") + QLatin1StringView(ServerUsage));
    const QString uri = parser.value(db);
    if (uri.isEmpty())
        return serverUsage(QStringLiteral("--db URI is required: the server, as its owner"));
    if (!isCentralUri(uri))
        return serverUsage(QStringLiteral("--db %1: not a postgresql:// URI").arg(uri));
    if (const QString why = checkCentralUri(uri); !why.isEmpty())
        return serverUsage(QStringLiteral("--db: ") + why);
    const QString station = parser.value(stationRole), reader = parser.value(readerRole);
    // Equal names would make both passes of grants treat the one role as a station's, giving the
    // reader INSERT.
    if (station.isEmpty() || reader.isEmpty() || station == reader)
        return serverUsage(QStringLiteral("a station's role and a reader's: two names, not empty"));

    const CentralSetup setup = setUpCentral(uri);
    if (!setup.error.isEmpty())
        return fail(setup.remedy.isEmpty() ? setup.error
                                           : setup.error + QStringLiteral("; ") + setup.remedy);
    const QString where =
        QStringLiteral("%1 (schema %2, owner %3)").arg(setup.database, setup.schema, setup.owner);
    // before is 0 when no tables existed, and lower than SchemaVersion when they were migrated;
    // any other value, including a higher one, is reported as already at SchemaVersion.
    if (setup.before == 0)
        std::printf("made the records' tables in %s at schema version %d\n", qPrintable(where),
                    SchemaVersion);
    else if (setup.before < SchemaVersion)
        std::printf("migrated the records' tables in %s from schema version %d to %d\n",
                    qPrintable(where), setup.before, SchemaVersion);
    else
        std::printf("the records' tables in %s are at schema version %d already\n",
                    qPrintable(where), SchemaVersion);
    // Indexes are listed only when setup made some; an up-to-date schema prints nothing here.
    if (!setup.indexesMade.isEmpty())
        std::printf("made the indexes it lacked: %s\n",
                    qPrintable(setup.indexesMade.join(QStringLiteral(", "))));
    // The grants are printed rather than executed, because the owner's connection used here may
    // lack the right to grant on the database.
    std::printf("\nGrant each role what it needs, as the database's owner (psql):\n\n%s",
                qPrintable(grants(setup, station, reader)));
    return 0;
}
