// zentu-run history and failures: records written to a real SQLite file, by
// the records layer or by a run against zentu-sim, and read back through the
// command line, as a station's scripts would read them.
#include "LibraryText.h"
#include "Queries.h"
#include "Results.h"
#include "RunnerTesting.h"
#include "SimProcess.h"
#include "TestBounds.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <unistd.h>

namespace {

struct Asked
{
    int code = -1; // -1: the runner crashed or hung
    QByteArray out, err;
};

struct FixtureStep
{
    int line;
    QString step;
    QString answer;
    StepOutcome outcome = StepOutcome::Fail;
};

// One unit's run as the engine would hand it to the records.
UnitRun unitRun(const QString &label, const QString &startedAt, const QList<FixtureStep> &steps)
{
    UnitRun run;
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.port = QStringLiteral("UNIT1");
    run.label = label;
    run.firmware = QStringLiteral("2.1.0");
    run.startedAt = QDateTime::fromString(startedAt, Qt::ISODateWithMs);
    run.endedAt = run.startedAt.addMSecs(250);
    for (const FixtureStep &s : steps) {
        StepRecord r;
        r.port = run.port;
        r.line = s.line;
        r.step = s.step;
        r.outcome = s.outcome;
        r.answer = s.answer;
        run.add(r, true);
    }
    return run;
}

// The CSV reader's side: RFC 4180 fields, then the escapes of every control.
QList<QStringList> readCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += c, ++i;
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row.append(field), field.clear();
        } else if (c == u'\n') {
            row.append(field), field.clear();
            rows.append(row), row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

QString unescaped(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            out += text[i];
            continue;
        }
        const QChar next = ++i < text.size() ? text[i] : QChar();
        if (next == u't')
            out += u'\t';
        else if (next == u'n')
            out += u'\n';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'x')
            out += QChar(char16_t(text.mid(i + 1, 2).toUInt(nullptr, 16))), i += 2;
        else
            out += next;
    }
    return out;
}

// Every text of a JSON answer, however deep.
void jsonTexts(const QJsonValue &value, QStringList &texts)
{
    if (value.isString())
        texts.append(value.toString());
    else if (value.isArray())
        for (const QJsonValue v : value.toArray())
            jsonTexts(v, texts);
    else if (value.isObject())
        for (const QJsonValue v : value.toObject())
            jsonTexts(v, texts);
}

// A raw control in bytes other than the format's own line ends; empty when none.
QString rawControl(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        const uchar next = i + 1 < bytes.size() ? uchar(bytes[i + 1]) : 0;
        if ((b < 0x20 && b != '\n') || b == 0x7f || (b == 0xc2 && next >= 0x80 && next <= 0x9f))
            return QStringLiteral("byte 0x%1 at %2")
                .arg(QString::number(b, 16), QString::number(i));
    }
    return {};
}

// The character a Windows-1252 byte is on our side of the library.
QString fromByte(int b)
{
    const char bytes[2] = {char(b), 0};
    return fromLibraryText(bytes, sizeof bytes);
}

const QStringList Commands{"history SN-DEVICE", "history SN-CONTROL", "failures"};

} // namespace

class QueriesTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failuresSortTiesByLineNumber();
    void sinceIsUtc_data();
    void sinceIsUtc();
    void answersShownAsTheyWere_data();
    void answersShownAsTheyWere();
    void noControlReachesAnOutputRaw_data();
    void noControlReachesAnOutputRaw();
    void everyByteReadBack_data();
    void everyByteReadBack();
    void readsAFileItMayNotWrite();
    void structuredRows();

private:
    Asked ask(const QStringList &args, const QString &tz = {}) const;
    void write(const QList<UnitRun> &runs, const QString &script = QStringLiteral("check.zs"));
    // The file every byte test reads: a device's answers and written controls.
    void recordEveryByte();
    QString db() const { return work_->filePath("records.db"); }

    std::unique_ptr<QTemporaryDir> bytesDir_; // kept across the byte rows
    QMap<QString, QByteArray> byteOutputs_;   // "history json" ...: what the query wrote
};

void QueriesTest::init()
{
    QVERIFY(setUpStation());
}

void QueriesTest::cleanup()
{
    tearDownStation();
}

Asked QueriesTest::ask(const QStringList &args, const QString &tz) const
{
    QProcess query;
    QProcessEnvironment env = environment();
    if (!tz.isEmpty())
        env.insert("TZ", tz);
    query.setProcessEnvironment(env);
    query.start(ZENTU_RUN_PATH, args);
    Asked asked;
    if (!query.waitForFinished(30000)) {
        query.kill();
        query.waitForFinished();
        return asked;
    }
    asked.out = query.readAllStandardOutput();
    asked.err = query.readAllStandardError();
    if (query.exitStatus() == QProcess::NormalExit)
        asked.code = query.exitCode();
    return asked;
}

void QueriesTest::write(const QList<UnitRun> &runs, const QString &script)
{
    ResultsDatabase records;
    QCOMPARE(records.open(db()), QString());
    const Station station{"line-1", "ana", script, QString(64, u'0'), "1.0", "1.2.0"};
    for (const UnitRun &run : runs)
        QCOMPARE(records.write(station, run), QString());
}

void QueriesTest::failuresSortTiesByLineNumber()
{
    const QString at = QStringLiteral("2026-12-01T08:00:00.000Z");
    write({unitRun("SN-1", at, {{10, "getId == 001", "7"}, {9, "getRXLevel == 4", "3"}}),
           unitRun("SN-2", at, {{2, "getRXMode == 1", "0"}}),
           unitRun("SN-3", at, {{9, "getRXLevel == 4", "3"}})});
    const Asked csv = ask({"failures", "--csv", "--db", db()});
    QCOMPARE(csv.code, 0);
    QCOMPARE(
        QString::fromUtf8(csv.out).split(u'\n', Qt::SkipEmptyParts),
        (QStringList{"script,line,step,failed_steps,error_steps,retested_steps,runs,units,answers",
                     "check.zs,9,getRXLevel == 4,2,0,0,2,2,'3' x2",
                     "check.zs,2,getRXMode == 1,1,0,0,1,1,'0' x1",
                     "check.zs,10,getId == 001,1,0,0,1,1,'7' x1"}));
}

void QueriesTest::sinceIsUtc_data()
{
    QTest::addColumn<QString>("tz");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QStringList>("scripts"); // the runs counted, by their scripts

    const QStringList late{"late.zs"}, morning{"early.zs", "late.zs"};
    for (const QString tz : {"UTC0", "JST-9", "EST5"}) {
        QTest::addRow("%s, a time", qPrintable(tz)) << tz << "2026-12-01T09:00" << late;
        QTest::addRow("%s, a time with ms", qPrintable(tz))
            << tz << "2026-12-01T08:30:00.001" << late;
        QTest::addRow("%s, a day", qPrintable(tz)) << tz << "2026-12-01" << morning;
        QTest::addRow("%s, a time in Z", qPrintable(tz)) << tz << "2026-12-01T08:30:00Z" << morning;
        QTest::addRow("%s, a time at +02:00", qPrintable(tz))
            << tz << "2026-12-01T12:00+02:00" << late;
        QTest::addRow("%s, a time at -05:00", qPrintable(tz))
            << tz << "2026-11-30T15:00-05:00" << QStringList{"early.zs", "evening.zs", "late.zs"};
    }
}

void QueriesTest::sinceIsUtc()
{
    QFETCH(QString, tz);
    QFETCH(QString, since);
    QFETCH(QStringList, scripts);
    write({unitRun("SN-1", "2026-11-30T20:00:00.000Z", {{1, "getId == 001", "7"}})}, "evening.zs");
    write({unitRun("SN-1", "2026-12-01T08:30:00.000Z", {{1, "getId == 001", "7"}})}, "early.zs");
    write({unitRun("SN-1", "2026-12-01T10:00:00.000Z", {{1, "getId == 001", "7"}})}, "late.zs");
    const Asked asked = ask({"failures", "--json", "--since", since, "--db", db()}, tz);
    QCOMPARE(asked.code, 0);
    QStringList seen;
    for (const QJsonValue row : QJsonDocument::fromJson(asked.out).array())
        seen.append(row["script"].toString());
    seen.sort();
    QCOMPARE(seen, scripts);
}

void QueriesTest::answersShownAsTheyWere_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("failures");
    QTest::addColumn<QString>("history");
    QTest::addRow("table") << ""
                           << "'%1x%2' x1"
                           << "1: testCom X == Y -> '%1x%2'";
    QTest::addRow("CSV") << "--csv"
                         << "'%1x%2' x1"
                         << "1: testCom X == Y -> '%1x%2'";
    QTest::addRow("JSON") << "--json"
                          << "\"answer\": \"%1x%2\""
                          << "\"answer\": \"%1x%2\"";
}

void QueriesTest::answersShownAsTheyWere()
{
    QFETCH(QString, format);
    QFETCH(QString, failures);
    QFETCH(QString, history);
    write({unitRun("SN-%1", "2026-12-01T08:00:00.000Z", {{1, "testCom X == Y", "%1x%2"}})});
    QStringList args{"--db", db()};
    if (!format.isEmpty())
        args.append(format);
    const Asked f = ask(QStringList{"failures"} + args);
    const Asked h = ask(QStringList{"history", "SN-%1"} + args);
    QCOMPARE(f.code, 0);
    QCOMPARE(h.code, 0);
    const QString fText = QString::fromUtf8(f.out), hText = QString::fromUtf8(h.out);
    QVERIFY2(fText.contains(failures), qPrintable(fText));
    QVERIFY2(hText.contains(history), qPrintable(hText));
}

void QueriesTest::recordEveryByte()
{
    if (bytesDir_)
        return;
    // A device can send every byte from 0x80 on: one event each, taken by a
    // step that fails when an event comes, so that the queries show it.
    startSim("UNIT1");
    QByteArray script = "getId\n";
    QString events;
    for (int b = 0x80; b <= 0xff; ++b) {
        script += "!waitEvent 10000\n";
        events += QStringLiteral("!b%1:\\x%1\\r\\n").arg(b, 2, 16, QLatin1Char('0'));
    }
    QProcess runner;
    runner.setProcessEnvironment(environment());
    runner.start(ZENTU_RUN_PATH, {"--port", "UNIT1=SN-DEVICE", "--db", db(), writeScript(script)});
    QVERIFY(runner.waitForStarted(CallBoundMs));
    QVERIFY(waitForOutput(runner, "ok 1 - UNIT1:1 getId"));
    QVERIFY(sims_.front()->command("send " + events));
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitCode(), 1);

    // The library drops C0 and DEL inside a line, but a label, a station or
    // another library of the interface may hold them: written as records.
    QList<FixtureStep> steps;
    for (int b = 1; b <= 0x7f; b = b == 0x1f ? 0x7f : b + 1)
        steps.append({b, "getId",
                      QStringLiteral("b%1:").arg(b, 2, 16, QLatin1Char('0')) + QChar(char16_t(b))});
    write({unitRun("SN-CONTROL", "2026-12-01T08:00:00.000Z", steps)},
          QStringLiteral("check\x1b]0;x\x07.zs"));

    for (const QString &command : Commands)
        for (const QString format : {"table", "csv", "json"}) {
            QStringList args = command.split(u' ') + QStringList{"--db", db()};
            if (format != u"table")
                args.append("--" + format);
            const Asked asked = ask(args);
            QCOMPARE(asked.code, 0);
            byteOutputs_.insert(command + u' ' + format, asked.out);
        }
    // Kept for the rows after this one; the station's directories are not.
    bytesDir_ = std::move(work_);
}

void QueriesTest::noControlReachesAnOutputRaw_data()
{
    QTest::addColumn<QString>("output");
    for (const QString &command : Commands)
        for (const QString format : {"table", "csv", "json"})
            QTest::addRow("%s %s", qPrintable(command), qPrintable(format))
                << command + u' ' + format;
}

void QueriesTest::noControlReachesAnOutputRaw()
{
    QFETCH(QString, output);
    recordEveryByte();
    const QByteArray bytes = byteOutputs_.value(output);
    QVERIFY(!bytes.isEmpty());
    const QString raw = rawControl(bytes);
    QVERIFY2(raw.isEmpty(), qPrintable(raw));
}

void QueriesTest::everyByteReadBack_data()
{
    QTest::addColumn<int>("byte");
    for (int b = 1; b <= 0xff; ++b)
        if (b < 0x20 || b >= 0x7f)
            QTest::addRow("0x%02x", b) << b;
}

void QueriesTest::everyByteReadBack()
{
    QFETCH(int, byte);
    recordEveryByte();
    // The answer as the step recorded it: a text of its own in JSON, quoted
    // in CSV as both commands quote it.
    const QString answer = QStringLiteral("b%1:").arg(byte, 2, 16, QLatin1Char('0')) +
                           (byte >= 0x80 ? fromByte(byte) : QString(QChar(char16_t(byte))));
    const QString history = byte >= 0x80 ? "history SN-DEVICE" : "history SN-CONTROL";
    for (const QString &command : {history, QStringLiteral("failures")}) {
        QStringList json;
        jsonTexts(QJsonDocument::fromJson(byteOutputs_.value(command + " json")).array(), json);
        QVERIFY2(json.contains(answer), qPrintable(command));
        QStringList csv;
        for (const QStringList &row :
             readCsv(QString::fromUtf8(byteOutputs_.value(command + " csv"))))
            for (const QString &field : row)
                csv.append(unescaped(field));
        QVERIFY2(csv.join(u'\n').contains(u'\'' + answer + u'\''), qPrintable(command));
    }
}

void QueriesTest::readsAFileItMayNotWrite()
{
    write({unitRun("SN-1", "2026-12-01T08:00:00.000Z", {{1, "getId == 001", "7"}})});
    // The writer leaves its log, emptied, and the log's index: a reader makes neither.
    QVERIFY(QFile::remove(db() + "-wal") && QFile::remove(db() + "-shm"));
    // Nor may it write the file or its directory, where the user may not.
    const QString dir = work_->path();
    const bool owner = ::geteuid() != 0;
    if (owner) {
        QVERIFY(QFile::setPermissions(db(), QFile::ReadOwner));
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    }
    const Asked history = ask({"history", "SN-1", "--json", "--db", db()});
    const Asked failures = ask({"failures", "--json", "--db", db()});
    const QStringList after = QDir(dir).entryList(QDir::Files);
    if (owner)
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QEXPECT_FAIL("", "until the records layer opens a file only to read it", Abort);
    QCOMPARE(after, QStringList{"records.db"});
    QCOMPARE(history.code, 0);
    QCOMPARE(failures.code, 0);
    QCOMPARE(QJsonDocument::fromJson(history.out).array().size(), 1);
}

// What a second front end gets: the rows, without a command line.
void QueriesTest::structuredRows()
{
    write({unitRun("SN-1", "2026-12-01T08:00:00.000Z",
                   {{1, "getId == 001", "001", StepOutcome::Pass},
                    {2, "getRXLevel in 5..8", "4"},
                    {3, "testCom AT", "", StepOutcome::Error}})});
    const RecordsSource source{db(), {}};
    const RunRows history = unitHistory(source, "SN-1");
    QCOMPARE(history.error, QString());
    QCOMPARE(history.runs.size(), 1);
    const RunRow &run = history.runs.front();
    QCOMPARE(run.result, "error");
    QCOMPARE(run.station, "line-1");
    QCOMPARE(run.listed.size(), 2);
    QCOMPARE(run.listed[0].line, 2);
    QCOMPARE(run.listed[0].answer, "4");
    QCOMPARE(run.listed[1].outcome, "error");

    const StepFailures failures = failingSteps(source, {});
    QCOMPARE(failures.error, QString());
    QCOMPARE(failures.steps.size(), 2);
    QCOMPARE(failures.steps[0].line, 2);
    QCOMPARE(failures.steps[1].errors, 1);
    QCOMPARE(failures.steps[1].answers.front().answer, QString(""));

    QCOMPARE(unitHistory(RecordsSource{work_->filePath("none.db"), {}}, "SN-1").error,
             "no records yet");
    QVERIFY(!QFile::exists(work_->filePath("none.db")));
}

QTEST_GUILESS_MAIN(QueriesTest)
#include "tst_queries.moc"
