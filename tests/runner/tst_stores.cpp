// The two stores themselves, without a runner: the schema each holds against
// its declaration, every byte of an answer through both, the file read
// without a write, and no error of the file dropped on the way to the server.
// A real SQLite file and a real PostgreSQL server of the test's own.
#include "LibraryText.h"
#include "PgServer.h"
#include "records/Central.h"
#include "records/Queries.h"
#include "records/Results.h"
#include "records/Schema.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <future>

namespace {

using Rows = QList<QStringList>;

// The station every write below uses. Its first field is the station name, so "bench" is the value
// that the recentRuns call and the query plan in aFileIsGivenTheIndexesItLacks filter on.
const Station TestStation{"bench", "op", "s.zs", QString(64, u'0'), "1.0.0", "1.0.0"};

// Each call takes a fresh UUID, so runs never share an id, and derives the label "SN-" plus the
// id's first 8 characters. Each answer becomes a passing getId step holding one passing attempt
// with that same answer. With an empty list, the run has no steps.
UnitRun unitRun(const QStringList &answers)
{
    UnitRun run;
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.port = "B1";
    run.label = "SN-" + run.runId.left(8);
    // The run starts and ends at the same instant, taken in UTC.
    run.startedAt = run.endedAt = QDateTime::currentDateTimeUtc();
    for (const QString &answer : answers) {
        StepRecord step;
        step.line = 1;
        step.step = "getId";
        step.outcome = StepOutcome::Pass;
        step.answer = answer;
        step.attempts.append({StepOutcome::Pass, answer, "", 0.5});
        run.add(step, true);
    }
    return run;
}

// The type name that information_schema.columns reports as data_type for each SqlType. Every type
// other than Text and Integer maps to double precision.
QString pgType(SqlType type)
{
    return type == SqlType::Text      ? "text"
           : type == SqlType::Integer ? "integer"
                                      : "double precision";
}

QString sqliteType(SqlType type)
{
    return type == SqlType::Text      ? "TEXT"
           : type == SqlType::Integer ? "INTEGER"
                                      : "DOUBLE PRECISION";
}

} // namespace

// Every test works against a real SQLite file in a fresh temporary directory and against a real
// PostgreSQL server that starts the test empty.
class StoresTest : public QObject
{
    Q_OBJECT

private slots:
    // If the server cannot be started, the whole class is skipped with the reason PgServer gives.
    void initTestCase();
    // Runs before each test function.
    void init();

    void schemaAsDeclared();
    void everyByteOfAnAnswerKept();
    void realsKeptExactly();
    void readingWritesNothing();
    void aLocalErrorForwardsNothing();
    void aVersion1FileIsMigratedInPlace();
    void aFailedMigrationLeavesVersion1();
    void aVersion1FileIsReadWithoutAWrite();
    void aNewerFileIsRefused_data();
    void aNewerFileIsRefused();
    void aVersion1ServerIsMigratedOnceByTwoStations();
    void aVersion2FileIsMigratedInPlace();
    void aVersion2ServerIsMigrated();
    void aFileIsGivenTheIndexesItLacks();
    void aTextPastItsBoundIsNamed_data();
    void aTextPastItsBoundIsNamed();

private:
    // The released version's runner's file (fixtures/make-records-vN.sh), copied here.
    QString releasedFile(int version);
    // Each column of table as the file holds it: name, type, not null, default.
    QStringList columnsOf(Store &store, const QString &table);
    // Each row's fields are joined with '|', the same shape as the output of sqlite3 and psql -At.
    // A query error is only printed as a warning, so it shows up as a mismatch in the caller's
    // QCOMPARE.
    QStringList rows(Store &store, const QString &sql);
    // A local file with runs, forwarded; empty, or why not.
    QString forward(ResultsDatabase &local, const QList<UnitRun> &runs);
    QByteArray client(const QString &program, const QStringList &args);

    PgServer server_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void StoresTest::initTestCase()
{
    if (const QString why = server_.startForReadingBack(); !why.isEmpty())
        QSKIP(qPrintable(why));
}

void StoresTest::init()
{
    // Replacing dir_ destroys the previous QTemporaryDir, which removes the files of the test
    // before.
    dir_ = std::make_unique<QTemporaryDir>();
    // PGPASSFILE is pointed at a pass file in the new directory, so the stores and the psql child
    // processes can authenticate to the server.
    qputenv("PGPASSFILE", QFile::encodeName(server_.writePassFile(dir_->path())));
    CentralDatabase server;
    QCOMPARE(server.connect(server_.uri()), QString());
    // A single statement names every table, so the references between them do not hold up the
    // drop, and IF EXISTS keeps it from failing on a server that is already empty.
    QCOMPARE(
        server.exec("DROP TABLE IF EXISTS attempts, measurements, steps, runs, units, unit_tests, "
                    "schema_version"),
        QString());
}

QStringList StoresTest::rows(Store &store, const QString &sql)
{
    QList<SqlRow> found;
    const QString why = store.exec(sql, {}, &found);
    if (!why.isEmpty())
        qWarning("%s: %s", qPrintable(sql), qPrintable(why));
    QStringList lines;
    for (const QStringList &row : sqlTexts(found))
        lines.append(row.join(u'|'));
    return lines;
}

// Returns the first error among opening records.db, writing each run and forwarding, so an empty
// result means every run was written and forwarding reported no error.
QString StoresTest::forward(ResultsDatabase &local, const QList<UnitRun> &runs)
{
    if (QString why = local.open(dir_->filePath("records.db")); !why.isEmpty())
        return why;
    for (const UnitRun &run : runs)
        if (QString why = local.write(TestStation, run); !why.isEmpty())
            return why;
    const Forwarding f = forwardRuns(server_.uri(), local);
    return f.error;
}

// Any earlier copy is removed first, because QFile::copy does not overwrite an existing file.
// Owner read-write is then set so the stores can write to the copy whatever the fixture's own
// permissions are.
QString StoresTest::releasedFile(int version)
{
    const QString path = dir_->filePath(QString("v%1.db").arg(version));
    QFile::remove(path);
    if (!QFile::copy(QString(ZENTU_FIXTURES "/records-v%1.db").arg(version), path) ||
        !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        qFatal("cannot copy the version-%d file", version);
    return path;
}

// Returns one "name|type|notnull|default" line per column, in the file's column order. The table
// name goes straight into the SQL text.
QStringList StoresTest::columnsOf(Store &store, const QString &table)
{
    return rows(store, "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('" +
                           table + "')");
}

// Waits up to 30 seconds. A timeout or a non-zero exit only prints the child's stderr as a
// warning, and whatever the child wrote to stdout is returned either way.
QByteArray StoresTest::client(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qWarning("%s: %s", qPrintable(program), p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

// Each table as declared, in the file (PRAGMA) and on the server
// (information_schema and the catalog): columns, types, nullability, checks,
// keys, references and indexes.
void StoresTest::schemaAsDeclared()
{
    // Forwarding one run makes both stores create their whole schema. The sqlite3 client then
    // reads every stored CREATE statement in the file, joined by ';'.
    ResultsDatabase local;
    QCOMPARE(forward(local, {unitRun({"001"})}), QString());
    CentralDatabase server;
    QCOMPARE(server.connect(server_.uri()), QString());
    const QString file =
        QFile::decodeName(client("sqlite3", {dir_->filePath("records.db"),
                                             "SELECT group_concat(sql, ';') FROM sqlite_master"}));

    for (const TableSpec &t : schemaTables()) {
        const QString name = t.name;
        QStringList columns, pgColumns, checked, declared, primary;
        for (const Column &c : t.columns) {
            columns.append(QString("%1 %2 %3").arg(c.name, sqliteType(c.type)).arg(!c.nullable));
            pgColumns.append(
                QString("%1 %2 %3").arg(c.name, pgType(c.type), c.nullable ? "YES" : "NO"));
            // A column with allowed values is expected to be declared as TEXT NOT NULL, with its
            // default if it has one, and a CHECK that begins by comparing the column. Only that
            // beginning is searched for in the CREATE text, not the allowed values themselves.
            if (c.allowed) {
                checked.append(c.name);
                declared.append(QString(c.name) + " TEXT NOT NULL" +
                                (c.defaultValue ? QString(" DEFAULT ") + c.defaultValue : "") +
                                " CHECK (" + c.name + " = ");
            }
        }
        QStringList references, pgReferences;
        for (const ForeignKey &f : t.references) {
            references.append(QString("%1 %2 %3").arg(f.columns, f.table, f.to));
            pgReferences.append(
                QString("FOREIGN KEY (%1) REFERENCES %2(%3)").arg(f.columns, f.table, f.to));
        }
        QStringList indexes, pgIndexes;
        for (const Index &i : t.indexes) {
            indexes.append(QString("%1 %2").arg(i.name, i.columns));
            // Indexes marked localOnly are expected only in the file. On the server, each index is
            // expected in the form that pg_indexes.indexdef prints.
            if (!i.localOnly)
                pgIndexes.append(QString("CREATE INDEX %1 ON public.%2 USING btree (%3)")
                                     .arg(i.name, name, i.columns));
        }
        indexes.sort();
        pgIndexes.sort();

        // The file.
        QStringList found;
        for (const QString &row : rows(local, "PRAGMA table_info(" + name + ")")) {
            // pk is the column's position within the primary key, counting from 1, or 0 when the
            // column is not in the key. Sorting "position name" and then dropping the position
            // gives the key columns in key order.
            const QStringList f = row.split(u'|'); // cid, name, type, notnull, default, pk
            found.append(QString("%1 %2 %3").arg(f[1], f[2], f[3]));
            if (f[5].toInt() > 0)
                primary.append(f[5] + " " + f[1]);
        }
        QCOMPARE(found, columns);
        primary.sort();
        for (QString &p : primary)
            p = p.section(u' ', 1);
        QCOMPARE(primary.join(", "), QString(t.primaryKey ? t.primaryKey : ""));
        QStringList refs;
        for (const QString &row :
             rows(local, "SELECT \"table\", group_concat(\"from\", ', '), "
                         "group_concat(\"to\", ', ') FROM pragma_foreign_key_list('" +
                             name + "') GROUP BY id")) {
            const QStringList f = row.split(u'|');
            refs.append(QString("%1 %2 %3").arg(f[1], f[0], f[2]));
        }
        QCOMPARE(refs, references);
        QStringList made;
        // origin 'c' keeps only indexes made by CREATE INDEX, leaving out those the file makes for
        // primary keys and UNIQUE constraints.
        for (const QString &row :
             rows(local, "SELECT l.name, group_concat(i.name, ', ') FROM pragma_index_list('" +
                             name +
                             "') l, pragma_index_info(l.name) i WHERE l.origin = 'c' "
                             "GROUP BY l.name"))
            made.append(QString(row).replace(u'|', u' '));
        made.sort();
        QCOMPARE(made, indexes);
        // The table's CREATE statement is found by its opening text. It must hold one CHECK per
        // column with allowed values, and no others.
        const QString create =
            file.section(";", 0, -1).split(u';').filter("CREATE TABLE " + name + " (").value(0);
        QCOMPARE(create.count("CHECK ("), checked.size());
        for (const QString &c : declared)
            QVERIFY2(create.contains(c), qPrintable(create));

        // The server, where the table is the line's.
        if (t.localOnly) {
            QCOMPARE(rows(server, "SELECT to_regclass('" + name + "') IS NULL"), QStringList{"t"});
            continue;
        }
        // The server's columns are listed in declaration order, with '|' turned into spaces to
        // match pgColumns.
        QCOMPARE(rows(server, "SELECT column_name, data_type, is_nullable FROM "
                              "information_schema.columns WHERE table_schema = current_schema() "
                              "AND table_name = '" +
                                  name + "' ORDER BY ordinal_position")
                     .replaceInStrings("|", " "),
                 pgColumns);
        QCOMPARE(rows(server, "SELECT string_agg(k.column_name, ', ' ORDER BY k.ordinal_position) "
                              "FROM information_schema.table_constraints c JOIN "
                              "information_schema.key_column_usage k USING (constraint_name) "
                              "WHERE c.table_name = '" +
                                  name + "' AND c.constraint_type = 'PRIMARY KEY'"),
                 QStringList{t.primaryKey ? t.primaryKey : ""});
        // pg_get_constraintdef prints each foreign key as "FOREIGN KEY (cols) REFERENCES
        // table(cols)", the form pgReferences is built in.
        QCOMPARE(rows(server, "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid "
                              "= '" +
                                  name + "'::regclass AND contype = 'f' ORDER BY conname"),
                 pgReferences);
        // PostgreSQL names an unnamed column CHECK as table_column_check, so the expected names
        // are built that way and sorted to match ORDER BY conname.
        QStringList checks;
        for (const QString &c : checked)
            checks.append(name + "_" + c + "_check");
        checks.sort();
        QCOMPARE(rows(server, "SELECT conname FROM pg_constraint WHERE conrelid = '" + name +
                                  "'::regclass AND contype = 'c' ORDER BY conname"),
                 checks);
        // Indexes ending in _pkey, the default name of a primary key's index, are left out, so
        // only the declared indexes are compared.
        QCOMPARE(rows(server, "SELECT indexdef FROM pg_indexes WHERE tablename = '" + name +
                                  "' AND indexname NOT LIKE '%_pkey' ORDER BY indexname"),
                 pgIndexes);
    }
}

// A step per control and per high byte as the library gives it (Windows-1252
// decoded), read back by each store's own client as the bytes it holds.
void StoresTest::everyByteOfAnAnswerKept()
{
    // Byte values 0x01 to 0x1f and 0x7f to 0xff, 160 in all. NUL is left out because the answer is
    // passed as a NUL-terminated array, and printable ASCII is left out.
    QList<int> bytes;
    for (int b = 0x01; b <= 0xff; ++b)
        if (b < 0x20 || b >= 0x7f)
            bytes.append(b);
    QStringList answers;
    for (const int b : bytes) {
        // Each answer is the byte between '<' and '>'. sizeof text is 4 because it counts the NUL.
        const char text[] = {'<', char(b), '>', 0};
        answers.append(fromLibraryText(text, sizeof text));
    }
    ResultsDatabase local;
    QCOMPARE(forward(local, {unitRun(answers)}), QString());

    // sqlite3's hex() gives the stored text's bytes in upper-case hex, one line per step, for the
    // step's answer and its attempt's answer.
    const QList<QByteArray> file =
        client("sqlite3", {dir_->filePath("records.db"),
                           "SELECT hex(s.answer) || ' ' || hex(a.answer) FROM steps s JOIN "
                           "attempts a USING (run_id, seq) ORDER BY seq"})
            .split('\n');
    // -X skips any psqlrc, -q and -At print bare unaligned rows, and convert_to with
    // upper(encode(...)) gives the same upper-case hex of the UTF-8 bytes as the sqlite3 query.
    const QList<QByteArray> server =
        client("psql", {"-X", "-q", "-At", server_.uri(), "-c",
                        "SELECT upper(encode(convert_to(s.answer, 'UTF8'), 'hex')) || ' ' || "
                        "upper(encode(convert_to(a.answer, 'UTF8'), 'hex')) FROM steps s JOIN "
                        "attempts a USING (run_id, seq) ORDER BY seq"})
            .split('\n');
    // Both outputs end in a newline, so splitting leaves an empty last element and there is one
    // more element than there are bytes.
    QVERIFY(file.size() > bytes.size() && server.size() > bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Both stores must hold exactly the UTF-8 of the decoded answer, in the step and in its
        // attempt alike.
        const QByteArray hex = answers[i].toUtf8().toHex().toUpper();
        const QByteArray both = hex + ' ' + hex;
        QVERIFY2(file[i] == both, qPrintable(QString("0x%1 in the file: %2")
                                                 .arg(bytes[i], 2, 16)
                                                 .arg(QString::fromLatin1(file[i]))));
        QVERIFY2(server[i] == both, qPrintable(QString("0x%1 on the server: %2")
                                                   .arg(bytes[i], 2, 16)
                                                   .arg(QString::fromLatin1(server[i]))));
    }
}

// A time and a measurement reach the server as the same numbers, not as a
// text of fifteen digits.
void StoresTest::realsKeptExactly()
{
    // 1/3 and 2/3 have no exact decimal form. The server compares them with its own float8
    // division, so any rounding on the way there would make a comparison give f.
    UnitRun run = unitRun({"0.6666"});
    run.steps[0].ms = 1.0 / 3;
    run.steps[0].measured = true;
    run.steps[0].value = 2.0 / 3;
    ResultsDatabase local;
    QCOMPARE(forward(local, {run}), QString());
    QCOMPARE(client("psql", {"-X", "-q", "-At", server_.uri(), "-c",
                             "SELECT ms = 1::float8 / 3, value = 2::float8 / 3 FROM steps JOIN "
                             "measurements USING (run_id, seq)"})
                 .trimmed(),
             QByteArray("t|t"));
}

// Read as its owner may, or as anyone who may only read it: no log made, nothing written.
void StoresTest::readingWritesNothing()
{
    // The first block writes a run and closes the file. The -wal and -shm files are expected to
    // exist afterwards and are removed, and the file is then made readable only, with no owner
    // write.
    const QString path = dir_->filePath("records.db");
    {
        ResultsDatabase db;
        QCOMPARE(db.open(path), QString());
        QCOMPARE(db.write(TestStation, unitRun({"001"})), QString());
    }
    QVERIFY(QFile::remove(path + "-wal") && QFile::remove(path + "-shm"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    {
        ResultsDatabase db;
        // Opening for reading must succeed on a file that cannot be written and run a query. Any
        // write through it must fail, and the -wal and -shm files must not be created again.
        QCOMPARE(db.openForReading(path), QString());
        QList<QStringList> found;
        QCOMPARE(db.select("SELECT serial FROM runs WHERE port = ?", {"B1"}, found), QString());
        QCOMPARE(found.size(), 1);
        QVERIFY(!db.exec("INSERT INTO forwarded VALUES ('x')").isEmpty());
    }
    QVERIFY(!QFile::exists(path + "-wal"));
    QVERIFY(!QFile::exists(path + "-shm"));

    ResultsDatabase none;
    // Opening a file that is absent for reading must fail and must not create the file.
    QVERIFY(!none.openForReading(dir_->filePath("absent.db")).isEmpty());
    QVERIFY(!QFile::exists(dir_->filePath("absent.db")));
}

// A table the file cannot read leaves the run unsent, where it used to go
// without those rows and be marked as sent.
void StoresTest::aLocalErrorForwardsNothing()
{
    const QString path = dir_->filePath("records.db");
    {
        ResultsDatabase db;
        QCOMPARE(db.open(path), QString());
        QCOMPARE(db.write(TestStation, unitRun({"001", "002"})), QString());
    }
    // Renaming a column that forwarding reads from attempts makes the file unreadable to
    // forwarding while it still opens.
    client("sqlite3", {path, "ALTER TABLE attempts RENAME COLUMN note TO remark"});
    ResultsDatabase local;
    QVERIFY(local.open(path).isEmpty());
    const Forwarding f = forwardRuns(server_.uri(), local);
    // The error must say that the local file is at fault and name the missing column. The run
    // counts as left, not as forwarded.
    QVERIFY2(f.error.contains("the local file") && f.error.contains("note"), qPrintable(f.error));
    QCOMPARE(f.forwarded, 0);
    QCOMPARE(f.left, 1);
    CentralDatabase server;
    QCOMPARE(server.connect(server_.uri()), QString());
    // Either the server never got a runs table or that table is empty, and the file records
    // nothing as forwarded, so the run is sent on a later try.
    QCOMPARE(rows(server, "SELECT to_regclass('runs') IS NULL OR NOT EXISTS (SELECT 1 FROM runs)"),
             QStringList{"t"});
    QCOMPARE(rows(local, "SELECT count(*) FROM forwarded"), QStringList{"0"});
}

// Its rows kept, with what version 1 never said, the columns as a new file
// has them; and written to after, as any file.
void StoresTest::aVersion1FileIsMigratedInPlace()
{
    // Opening the version-1 copy to write migrates it to version 3 in place. The old run gets line
    // 'device', its measurement gets an empty unit and lo_num and hi_num taken from its low and
    // high texts, and unit_tests is filled from its runs.
    const QString path = releasedFile(1);
    ResultsDatabase old;
    QCOMPARE(old.open(path), QString());
    QCOMPARE(rows(old, "SELECT version FROM schema_version"), QStringList{"3"});
    QCOMPARE(rows(old, "SELECT serial, result, line FROM runs"), QStringList{"SN-V1|fail|device"});
    QCOMPARE(rows(old, "SELECT count(*) FROM steps"), QStringList{"4"});
    QCOMPARE(rows(old, "SELECT seq, value, low, high, unit, lo_num, hi_num FROM measurements"),
             QStringList{"2|4|5|8||5|8"});
    QCOMPARE(rows(old, "SELECT serial, runs, passed, failed, first_key IS NOT NULL FROM "
                       "unit_tests"),
             QStringList{"SN-V1|1|0|1|1"});
    // No row may break a foreign key after the migration.
    QCOMPARE(rows(old, "PRAGMA foreign_key_check"), QStringList{});
    QCOMPARE(rows(old, "SELECT seq, attempt, outcome, answer FROM attempts"),
             (QStringList{"4|1|fail|41", "4|2|pass|42"}));
    ResultsDatabase made;
    QCOMPARE(made.open(dir_->filePath("new.db")), QString());
    // The migrated columns must match, entry for entry, those of a file newly made by this
    // version.
    for (const QString table : {"runs", "measurements", "unit_tests"})
        QCOMPARE(columnsOf(old, table), columnsOf(made, table));
    // schemaOf gets the stored SQL of every table, index and trigger belonging to runs and
    // unit_tests, in name order and joined by ';'.
    const auto schemaOf = [](Store &db) {
        return QStringList(QStringList{} << [&] {
            QList<SqlRow> found;
            db.exec("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE "
                    "tbl_name IN ('runs', 'unit_tests') ORDER BY name)",
                    {}, &found);
            return sqlText(found.value(0).value(0));
        }());
    };
    // The runs table made anew says what a new one says: its check, its
    // indexes, its trigger.
    QCOMPARE(schemaOf(old).join(u';').replace("runs_new", "runs").remove(u'"'),
             schemaOf(made).join(u';').replace("IF NOT EXISTS ", ""));

    // After migration, the file must take a refused run and a replay run with a measurement, which
    // are values and columns that version 1 could not hold.
    UnitRun refused = unitRun({});
    refused.status = RunStatus::Refused;
    QCOMPARE(old.write(TestStation, refused), QString());
    UnitRun run = unitRun({"001"});
    run.line = RunLine::Replay;
    StepRecord level;
    level.step = "getRXLevel in 4..6 dB";
    level.answer = "5";
    level.measured = true;
    level.low = "4";
    level.high = "6";
    level.unit = "dB";
    level.value = 5;
    run.add(level, true);
    QCOMPARE(old.write(TestStation, run), QString());
    QCOMPARE(rows(old, "SELECT line, status FROM runs ORDER BY line, status"),
             (QStringList{"device|complete", "device|refused", "replay|complete"}));
    // Ordering by run_id = the new run's id puts the migrated row, where that is false, first: its
    // unit is empty and lo_num is 5, while the new row has dB and 4.
    QCOMPARE(
        rows(old, "SELECT unit, lo_num FROM measurements ORDER BY run_id = '" + run.runId + "'"),
        (QStringList{"|5", "dB|4"}));
}

// One transaction: a column the migration cannot add leaves the file as it
// was, every column it added before that one taken back.
void StoresTest::aFailedMigrationLeavesVersion1()
{
    const QString path = releasedFile(1);
    {
        ResultsDatabase raw;
        QCOMPARE(raw.openForReading(path), QString()); // a reader leaves it at version 1
    }
    // The sqlite3 client adds a unit column ahead of the migration, so the migration's own attempt
    // to add unit fails partway through.
    QCOMPARE(client("sqlite3", {path, "ALTER TABLE measurements ADD COLUMN unit INTEGER"}),
             QByteArray());
    ResultsDatabase db;
    const QString why = db.open(path);
    QVERIFY2(why.contains("migrating the file from schema version 1: duplicate column name: unit"),
             qPrintable(why));
    // After the failure the file is still at version 1, the runs.line column added earlier in the
    // same migration is gone again, and the run is still there.
    QCOMPARE(client("sqlite3", {path, "SELECT version FROM schema_version"}), "1\n");
    QCOMPARE(client("sqlite3", {path, "SELECT count(*) FROM pragma_table_info('runs') WHERE "
                                      "name = 'line'"}),
             "0\n");
    QCOMPARE(client("sqlite3", {path, "SELECT count(*) FROM runs"}), "1\n");
}

// A query of an unmigrated file reads it as this version would, and leaves it unmigrated.
void StoresTest::aVersion1FileIsReadWithoutAWrite()
{
    const QString path = releasedFile(1);
    // The file's SHA-256 is taken before and after. Identical sums show that reading wrote
    // nothing, not even a header.
    const QByteArray before = client("sha256sum", {path});
    ResultsDatabase db;
    QCOMPARE(db.openForReading(path), QString());
    // The unmigrated file is read with the values a migrated one would have: line 'device' and an
    // empty unit.
    QCOMPARE(rows(db, "SELECT r.line, m.unit, m.value FROM runs r JOIN measurements m USING "
                      "(run_id)"),
             QStringList{"device||4"});
    QCOMPARE(client("sha256sum", {path}), before);
    QCOMPARE(client("sqlite3", {path, "SELECT version FROM schema_version"}), "1\n");
}

// Rows covering both ways of opening, since both must refuse.
void StoresTest::aNewerFileIsRefused_data()
{
    QTest::addColumn<bool>("reading");
    QTest::addRow("to write") << false;
    QTest::addRow("to read") << true;
}

// A later runner's file is left to it, as it stands.
void StoresTest::aNewerFileIsRefused()
{
    QFETCH(bool, reading);
    const QString path = releasedFile(1);
    // Version 4 is set by hand, one above this runner's 3. The file must keep that version and
    // gain no line column.
    QCOMPARE(client("sqlite3", {path, "UPDATE schema_version SET version = 4"}), QByteArray());
    ResultsDatabase db;
    QCOMPARE(reading ? db.openForReading(path) : db.open(path),
             "schema version 4 is newer than this runner's 3");
    QCOMPARE(client("sqlite3", {path, "SELECT version FROM schema_version"}), "4\n");
    QCOMPARE(client("sqlite3", {path, "SELECT count(*) FROM pragma_table_info('runs') WHERE "
                                      "name = 'line'"}),
             "0\n");
}

// The released runner's server, as pg_dump gave it: the first two stations
// that forward to it at once migrate it once, neither failing.
void StoresTest::aVersion1ServerIsMigratedOnceByTwoStations()
{
    // Loads the version-1 dump through psql. ON_ERROR_STOP makes psql stop at the first failing
    // statement.
    client("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", server_.uri(), "-f",
                    ZENTU_FIXTURES "/records-v1.sql"});
    CentralDatabase server;
    QCOMPARE(server.connect(server_.uri()), QString());
    QCOMPARE(rows(server, "SELECT version FROM schema_version"), QStringList{"1"});
    // Read before a station has migrated it, as this version reads it.
    Rows read;
    // selectCentral can read the unmigrated server, reporting line 'device' for the old run.
    QCOMPARE(selectCentral(server_.uri(), {{"SELECT line FROM runs", {}, &read}}), QString());
    QCOMPARE(read, Rows{{"device"}});

    // Each station has its own file, writes one simulator run and forwards it, returning the first
    // error it meets.
    const auto station = [this](const QString &name) {
        ResultsDatabase local;
        if (QString why = local.open(dir_->filePath(name)); !why.isEmpty())
            return why;
        UnitRun run = unitRun({"001"});
        run.line = RunLine::Simulator;
        if (QString why = local.write(TestStation, run); !why.isEmpty())
            return why;
        return forwardRuns(server_.uri(), local).error;
    };
    // std::launch::async gives each station its own thread, so the two forwards run against the
    // server at the same time.
    std::future<QString> first = std::async(std::launch::async, station, QStringLiteral("a.db"));
    std::future<QString> second = std::async(std::launch::async, station, QStringLiteral("b.db"));
    QCOMPARE(first.get(), QString());
    QCOMPARE(second.get(), QString());
    // After both finish, the server is at version 3, the old run is kept as 'device', and both new
    // runs count as simulator runs.
    QCOMPARE(rows(server, "SELECT version FROM schema_version"), QStringList{"3"});
    QCOMPARE(rows(server, "SELECT serial, line FROM runs WHERE serial = 'SN-V1'"),
             QStringList{"SN-V1|device"});
    QCOMPARE(rows(server, "SELECT line, count(*) FROM runs GROUP BY line ORDER BY line"),
             (QStringList{"device|1", "simulator|2"}));
    QCOMPARE(rows(server, "SELECT seq, value, unit, lo_num, hi_num FROM measurements"),
             QStringList{"2|4||5|8"});
    // What the yield reads, kept for the runs migrated and those forwarded since.
    QCOMPARE(rows(server, "SELECT line, sum(runs), sum(passed), sum(failed) FROM unit_tests "
                          "GROUP BY line ORDER BY line"),
             (QStringList{"device|1|0|1", "simulator|2|2|0"}));
    QCOMPARE(rows(server, "SELECT count(*) FROM attempts WHERE run_id IN (SELECT run_id FROM "
                          "runs WHERE serial = 'SN-V1')"),
             QStringList{"2"});
    // The migration added both columns as NOT NULL, with defaults of 'device' and the empty text.
    for (const QString table : {"runs", "measurements"})
        QCOMPARE(rows(server, "SELECT column_name, data_type, is_nullable, column_default FROM "
                              "information_schema.columns WHERE table_name = '" +
                                  table + "' AND column_name IN ('line', 'unit')"),
                 QStringList{table == u"runs" ? "line|text|NO|'device'::text"
                                              : "unit|text|NO|''::text"});
}

// The released version-2 runner's file: its lines and units kept, its
// refusal (written as aborted) made a refusal, the limits' numbers filled,
// and what the yield reads made from its runs, the refusal not among them.
void StoresTest::aVersion2FileIsMigratedInPlace()
{
    // The migration must not change any run's id or start time. They are compared as the sqlite3
    // client prints them, before and after.
    const QString path = releasedFile(2);
    const QStringList before =
        QString(client("sqlite3", {path, "SELECT run_id, started_at FROM runs ORDER BY run_id"}))
            .split('\n', Qt::SkipEmptyParts);
    ResultsDatabase db;
    QCOMPARE(db.open(path), QString());
    QCOMPARE(rows(db, "SELECT version FROM schema_version"), QStringList{"3"});
    QCOMPARE(QString(client("sqlite3", {path, "SELECT run_id, started_at FROM runs ORDER BY "
                                              "run_id"}))
                 .split('\n', Qt::SkipEmptyParts),
             before);
    // The refused run's result is error, and its serial SN-V3 is absent from unit_tests, whose
    // counts come only from the complete runs.
    QCOMPARE(rows(db, "SELECT serial, script, line, status, result FROM runs ORDER BY started_at"),
             (QStringList{"SN-V2|check.zs|device|complete|fail",
                          "SN-V2|check.zs|simulator|complete|fail",
                          "SN-V3|id.zs|simulator|refused|error"}));
    QCOMPARE(rows(db, "SELECT DISTINCT seq, value, low, high, unit, lo_num, hi_num FROM "
                      "measurements"),
             QStringList{"2|4|5|8|dB|5|8"});
    QCOMPARE(rows(db, "SELECT serial, line, runs, passed, failed FROM unit_tests ORDER BY line"),
             (QStringList{"SN-V2|device|1|0|1", "SN-V2|simulator|1|0|1"}));
    QCOMPARE(rows(db, "SELECT count(*) FROM attempts"), QStringList{"4"});
    QCOMPARE(rows(db, "PRAGMA foreign_key_check"), QStringList{});

    // Written to as any file of this version.
    UnitRun run = unitRun({"001"});
    run.label = "SN-V2";
    QCOMPARE(db.write(TestStation, run), QString());
    QCOMPARE(rows(db, "SELECT sum(runs) FROM unit_tests WHERE serial = 'SN-V2'"), QStringList{"3"});
}

// The same server, as pg_dump gave it, migrated by the first station that
// forwards to it.
void StoresTest::aVersion2ServerIsMigrated()
{
    client("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", server_.uri(), "-f",
                    ZENTU_FIXTURES "/records-v2.sql"});
    CentralDatabase server;
    QCOMPARE(server.connect(server_.uri()), QString());
    // The loaded dump is at version 2, and selectCentral reads it before any migration. The single
    // forward below moves it to version 3 and keeps its lines, statuses, units and limit numbers.
    QCOMPARE(rows(server, "SELECT version FROM schema_version"), QStringList{"2"});
    Rows read;
    QCOMPARE(selectCentral(server_.uri(),
                           {{"SELECT status FROM runs WHERE serial = 'SN-V3'", {}, &read}}),
             QString());
    QCOMPARE(read, Rows{{"refused"}});

    ResultsDatabase local;
    QCOMPARE(forward(local, {unitRun({"001"})}), QString());
    QCOMPARE(rows(server, "SELECT version FROM schema_version"), QStringList{"3"});
    QCOMPARE(rows(server, "SELECT serial, line, status FROM runs WHERE serial LIKE 'SN-V%' ORDER "
                          "BY started_at"),
             (QStringList{"SN-V2|device|complete", "SN-V2|simulator|complete",
                          "SN-V3|simulator|refused"}));
    QCOMPARE(rows(server, "SELECT DISTINCT unit, lo_num, hi_num FROM measurements"),
             QStringList{"dB|5|8"});
    QCOMPARE(rows(server, "SELECT serial, line, runs, failed FROM unit_tests WHERE serial LIKE "
                          "'SN-V%' ORDER BY line"),
             (QStringList{"SN-V2|device|1|1", "SN-V2|simulator|1|1"}));
}

// A file of this version made before an index came is given it by the first
// runner that opens it to write; the station's latest runs are read through
// it, the newest by end first, its own only.
void StoresTest::aFileIsGivenTheIndexesItLacks()
{
    const QString path = dir_->filePath("records.db");
    QList<UnitRun> runs;
    {
        ResultsDatabase db;
        QCOMPARE(db.open(path), QString());
        // Three runs end one second apart. The middle one belongs to another station, so it must
        // not appear among bench's runs.
        for (int i = 0; i < 3; ++i) {
            runs.append(unitRun({"001"}));
            runs.back().endedAt = QDateTime(QDate(2026, 12, 1), QTime(8, 0)).addSecs(i);
            QCOMPARE(db.write(i == 1 ? Station{"other", "op", "s.zs", QString(64, u'0'), "1", "1"}
                                     : TestStation,
                              runs.back()),
                     QString());
        }
    }
    // The query the station's latest runs need. EXPLAIN QUERY PLAN shows whether it uses
    // runs_by_station_end.
    const QByteArray plan = "EXPLAIN QUERY PLAN SELECT serial FROM runs WHERE station = 'bench' "
                            "ORDER BY ended_at DESC LIMIT 200";
    QVERIFY(client("sqlite3", {path, plan}).contains("INDEX runs_by_station_end"));
    // Dropping the index gives a file of this version without it. Opening that file to write must
    // make the index again.
    QCOMPARE(client("sqlite3", {path, "DROP INDEX runs_by_station_end"}), QByteArray());
    QVERIFY(!client("sqlite3", {path, plan}).contains("runs_by_station_end"));

    ResultsDatabase db;
    QCOMPARE(db.open(path), QString());
    QVERIFY(client("sqlite3", {path, plan}).contains("INDEX runs_by_station_end"));
    // Only bench's two runs come back, latest end first: runs[2] and then runs[0]. A limit of 1
    // cuts the list to one run.
    const RecentRuns recent = recentRuns(db, "bench", 200);
    QCOMPARE(recent.error, QString());
    QCOMPARE(recent.runs.size(), 2);
    QCOMPARE(recent.runs[0].serial, runs[2].serial());
    QCOMPARE(recent.runs[1].serial, runs[0].serial());
    QCOMPARE(recentRuns(db, "bench", 1).runs.size(), 1);
}

// One row per text field that a record bounds.
void StoresTest::aTextPastItsBoundIsNamed_data()
{
    QTest::addColumn<QString>("field");
    for (const char *field :
         {"label", "port", "firmware", "device", "reason", "step", "answer", "expected", "note",
          "low", "high", "unit", "attempt's answer", "attempt's note", "operator", "runner"})
        QTest::addRow("%s", field) << QString(field);
}

// Each text is held to its own column's bound, and the refusal names that
// column: none is taken for its neighbour's.
void StoresTest::aTextPastItsBoundIsNamed()
{
    QFETCH(QString, field);
    UnitRun run = unitRun({"001"});
    // step and the pointers in fields point into run, station and the first attempt. Nothing is
    // added to those lists afterwards, so the pointers stay valid.
    StepRecord &step = run.steps[0];
    step.measured = true;
    Station station = TestStation;
    // Past the column's bound, within every other's it could be taken for.
    const QMap<QString, std::pair<QString *, QString>> fields{
        {"label", {&run.label, "serial is longer than the 200"}},
        {"port", {&run.port, "port is longer than the 200"}},
        {"firmware", {&run.firmware, "firmware is longer than the 200"}},
        {"device", {&run.deviceId, "device_id is longer than the 200"}},
        {"reason", {&run.reason, "reason is longer than the 16384"}},
        {"step", {&step.step, "step is longer than the 4096"}},
        {"answer", {&step.answer, "answer is longer than the 200"}},
        {"expected", {&step.expected, "expected is longer than the 4096"}},
        {"note", {&step.note, "note is longer than the 16384"}},
        {"low", {&step.low, "low is longer than the 4096"}},
        {"high", {&step.high, "high is longer than the 4096"}},
        {"unit", {&step.unit, "unit is longer than the 16"}},
        {"attempt's answer", {&step.attempts[0].answer, "answer is longer than the 200"}},
        {"attempt's note", {&step.attempts[0].note, "note is longer than the 16384"}},
        {"operator", {&station.operatorName, "the operator is longer than the 200"}},
        {"runner", {&station.runnerVersion, "runner_version is longer than the 200"}},
    };
    const auto [text, said] = fields.value(field);
    // The bound is the last word of the expected message: "serial is longer than the 200" gives
    // 200.
    const int bound = said.section(' ', -1).toInt();
    *text = QString(bound, u'x');
    // A text exactly at the bound must pass, and one character more must be refused with that
    // column's own message.
    QCOMPARE(tooLongToRecord(station, run), QString());
    *text += u'x';
    QCOMPARE(tooLongToRecord(station, run), said + " characters a record holds");
}

QTEST_GUILESS_MAIN(StoresTest)
#include "tst_stores.moc"
