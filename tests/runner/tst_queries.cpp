// zentu-run history and failures: records written to a real SQLite file, by
// the records layer or by a run against zentu-sim, and read back through the
// command line, as a station's scripts would read them.
#include "LibraryText.h"
#include "RunnerTesting.h"
#include "SimProcess.h"
#include "TestBounds.h"
#include "records/Queries.h"
#include "records/Results.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Holds the exit code and both outputs of one runner call.
struct Asked
{
    int code = -1; // -1: the runner crashed or hung
    QByteArray out, err;
};

// The CSV reader's side: RFC 4180 fields, then the escapes of every control.
QList<QStringList> readCsv(const QString &text)
{
    // A row ends only at '\n', so a final row without one is dropped and a '\r' stays in its
    // field. For example, a,"b""c" followed by a newline gives one row: a, and b"c.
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
            // A quote opens a quoted run even in mid-field. Inside it, commas and newlines stay
            // part of the field.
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

// Undoes backslash escapes: \t, \n, \r, \x with two hex digits, and any other escaped character as
// itself. For example, \x1b gives U+001B and a doubled backslash gives one.
QString unescaped(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end takes QChar() as its next character.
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
    // Collects string values only, depth first. Object keys and numbers are left out.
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
    // Flags bytes below 0x20 other than '\n' (so '\r' as well), DEL, and the two-byte UTF-8 form
    // of U+0080..U+009F, which is 0xc2 followed by 0x80..0x9f. The first one found is reported
    // with its value and offset.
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
    // The trailing zero byte is passed as well, inside the length of two.
    const char bytes[2] = {char(b), 0};
    return fromLibraryText(bytes, sizeof bytes);
}

// Each of these three queries is run in table, CSV and JSON form, giving nine outputs. SN-DEVICE
// and SN-CONTROL are the serials that recordEveryByte writes.
const QStringList Commands{"history SN-DEVICE", "history SN-CONTROL", "failures"};

} // namespace

// Registered so data columns can hold step outcomes and run statuses.
Q_DECLARE_METATYPE(StepOutcome)
Q_DECLARE_METATYPE(RunStatus)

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
    void passOnlyWhenComplete_data();
    void passOnlyWhenComplete();
    void stepsListedWithWhatCameOfThem();
    void retestsShown();
    void aUnitsLatestRunsAtEveryStationBounded();
    void filtersCountTheirRuns_data();
    void filtersCountTheirRuns();
    void usageErrorsInOneForm_data();
    void usageErrorsInOneForm();
    void aServerErrorIsOneLine_data();
    void aServerErrorIsOneLine();
    void everyCommandHasItsHelp_data();
    void everyCommandHasItsHelp();
    void tableFitsTheTerminal();
    void queriesOfRealRuns();
    void retestOfARealRun();
    void yieldOfAFixture_data();
    void yieldOfAFixture();
    void yieldTable();
    void countsSayWhatTheyLeftOut_data();
    void countsSayWhatTheyLeftOut();
    void yieldCountsTheRunsFiltered_data();
    void yieldCountsTheRunsFiltered();
    void tablesInEitherLanguage_data();
    void tablesInEitherLanguage();

private:
    // Units of two stations over two days, with retests, an interrupted run
    // and an aborted one; each figure of yieldOfAFixture worked out by hand.
    void writeYieldFixture();
    Asked ask(const QStringList &args, const QString &tz = {}, const QString &outputFile = {},
              const QString &locale = {}) const;
    void write(const QList<UnitRun> &runs, const QString &script = QStringLiteral("check.zs"),
               const QString &station = QStringLiteral("line-1"),
               const QString &sha256 = QString(64, u'0'));
    // The file every byte test reads: a device's answers and written controls.
    void recordEveryByte();
    // Every write and ask within one test shares this file.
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

// Runs the runner with the station's environment. When given, stdout goes to outputFile (leaving
// out empty), and TZ and LC_ALL are set. A call past 30 s is killed and returns code -1 with no
// output. A crash also keeps -1 but returns what was written.
Asked QueriesTest::ask(const QStringList &args, const QString &tz, const QString &outputFile,
                       const QString &locale) const
{
    QProcess query;
    if (!outputFile.isEmpty())
        query.setStandardOutputFile(outputFile);
    QProcessEnvironment env = environment();
    if (!tz.isEmpty())
        env.insert("TZ", tz);
    if (!locale.isEmpty())
        env.insert("LC_ALL", locale);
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

void QueriesTest::write(const QList<UnitRun> &runs, const QString &script,
                        const QString &stationName, const QString &sha256)
{
    // Each call opens the file again and adds to it, so several write calls build one file. Every
    // run of a call gets the same station, script and hash.
    ResultsDatabase records;
    QCOMPARE(records.open(db()), QString());
    const Station station{stationName, "ana", script, sha256, "1.0", "1.2.0"};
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

// The runs are at 20:00Z on 30 November and at 08:30Z and 10:00Z on 1 December. Under every TZ, a
// since with no offset is read as UTC and is inclusive. So "09:00" leaves only late, while
// "08:30:00Z" keeps early and late.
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
        // 15:00 at -05:00 is 20:00Z on 30 November, exactly the evening run, which is counted.
        QTest::addRow("%s, a time at -05:00", qPrintable(tz))
            << tz << "2026-11-30T15:00-05:00" << QStringList{"early.zs", "evening.zs", "late.zs"};
    }
}

void QueriesTest::sinceIsUtc()
{
    QFETCH(QString, tz);
    QFETCH(QString, since);
    QFETCH(QStringList, scripts);
    // Each write has a single failing step, so each script appears once in failures.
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
    // Both the serial and the answer hold %1 and %2. Any QString::arg applied on the way out would
    // replace them.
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
    // Writes the records once. Every later row of either byte test finds bytesDir_ set and reuses
    // byteOutputs_.
    if (bytesDir_)
        return;
    // A device can send every byte from 0x80 on: one event each, taken by a
    // step that fails when an event comes, so that the queries show it.
    startSim("UNIT1");
    QByteArray script = "getId\n";
    QString events;
    for (int b = 0x80; b <= 0xff; ++b) {
        // One waitEvent step and one event for each byte from 0x80 to 0xff: 128 steps after getId.
        script += "!waitEvent 10000\n";
        events += QStringLiteral("!b%1:\\x%1\\r\\n").arg(b, 2, 16, QLatin1Char('0'));
    }
    QProcess runner;
    runner.setProcessEnvironment(environment());
    runner.start(ZENTU_RUN_PATH, {"--port", "UNIT1=SN-DEVICE", "--db", db(), writeScript(script)});
    QVERIFY(runner.waitForStarted(CallBoundMs));
    // The events are sent only once getId has passed, when the waitEvent steps are ready to take
    // them.
    QVERIFY(waitForOutput(runner, "ok 1 - UNIT1:1 getId"));
    QVERIFY(sims_.front()->command("send " + events));
    QVERIFY(runner.waitForFinished(60000));
    // Every event fails its step, so the run exits 1.
    QCOMPARE(runner.exitCode(), 1);

    // The library drops C0 and DEL inside a line, but a label, a station or
    // another library of the interface may hold them: written as records.
    QList<FixtureStep> steps;
    // b runs from 1 to 0x1f, jumps to 0x7f and stops at 0x80. That gives 32 steps, one for each C0
    // control and one for DEL, each on the line equal to its byte.
    for (int b = 1; b <= 0x7f; b = b == 0x1f ? 0x7f : b + 1)
        steps.append({b, "getId",
                      QStringLiteral("b%1:").arg(b, 2, 16, QLatin1Char('0')) + QChar(char16_t(b))});
    write({unitRun("SN-CONTROL", "2026-12-01T08:00:00.000Z", steps)},
          QStringLiteral("check\x1b]0;x\x07.zs"));

    for (const QString &command : Commands)
        for (const QString format : {"table", "csv", "json"}) {
            QStringList args = command.split(u' ') + QStringList{"--db", db()};
            // The device's bytes came from the simulator.
            if (command == u"failures")
                args.append("--include-simulated");
            // Table is the default format, so it gets no flag.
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
    // Row names match the keys that recordEveryByte gives byteOutputs_.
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
    // An empty output would pass rawControl trivially, so the query must have written something.
    QVERIFY(!bytes.isEmpty());
    const QString raw = rawControl(bytes);
    QVERIFY2(raw.isEmpty(), qPrintable(raw));
}

void QueriesTest::everyByteReadBack_data()
{
    QTest::addColumn<int>("byte");
    // 160 rows: 0x01..0x1f, then 0x7f..0xff. Printable ASCII is left out.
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
    // Bytes from 0x80 up came through the device run; controls and DEL came through the records
    // written directly.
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
        // The fields are unescaped and joined, and the answer must appear between single quotes,
        // the way both history and failures quote it in CSV.
        QVERIFY2(csv.join(u'\n').contains(u'\'' + answer + u'\''), qPrintable(command));
    }
}

void QueriesTest::readsAFileItMayNotWrite()
{
    // A single failing run, so both history and failures have something to read.
    write({unitRun("SN-1", "2026-12-01T08:00:00.000Z", {{1, "getId == 001", "7"}})});
    // The writer leaves its log, emptied, and the log's index: a reader makes neither.
    QVERIFY(QFile::remove(db() + "-wal") && QFile::remove(db() + "-shm"));
    // Nor may it write the file or its directory, where the user may not.
    const QString dir = work_->path();
    // Root is not bound by these permissions, so they are applied only when the test runs as
    // another user.
    const bool owner = ::geteuid() != 0;
    if (owner) {
        QVERIFY(QFile::setPermissions(db(), QFile::ReadOwner));
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    }
    const Asked history = ask({"history", "SN-1", "--json", "--db", db()});
    const Asked failures = ask({"failures", "--json", "--db", db()});
    // The directory is listed before write permission comes back, to catch any -wal, -shm or
    // journal file a reader made.
    const QStringList after = QDir(dir).entryList(QDir::Files);
    // Write permission is restored before any check can fail, so cleanup can still remove the
    // directory.
    if (owner)
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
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
    // One step errored, so the run is "error" even though another step failed.
    QCOMPARE(run.result, "error");
    QCOMPARE(run.station, "line-1");
    QCOMPARE(run.failing.size(), 2);
    QCOMPARE(run.failing[0].line, 2);
    QCOMPARE(run.failing[0].answer, "4");
    QCOMPARE(run.failing[1].outcome, "error");

    const StepFailures failures = failingSteps(source, {});
    QCOMPARE(failures.error, QString());
    QCOMPARE(failures.steps.size(), 2);
    QCOMPARE(failures.steps[0].line, 2);
    QCOMPARE(failures.steps[1].errors, 1);
    QCOMPARE(failures.steps[1].answers.front().answer, QString(""));

    // A missing file gives an error message, and reading it does not create it.
    QCOMPARE(unitHistory(RecordsSource{work_->filePath("none.db"), {}}, "SN-1").error,
             "no records yet");
    QVERIFY(!QFile::exists(work_->filePath("none.db")));
}

void QueriesTest::passOnlyWhenComplete_data()
{
    QTest::addColumn<RunStatus>("status");
    QTest::addColumn<StepOutcome>("outcome"); // its one step's
    QTest::addColumn<QString>("result");      // as every query speaks of it

    QTest::addRow("complete, passed") << RunStatus::Complete << StepOutcome::Pass << "pass";
    // All steps passed but the run was interrupted, so it is incomplete, not pass. After a failure
    // it is fail; an aborted run is error.
    QTest::addRow("interrupted, every step passed")
        << RunStatus::Interrupted << StepOutcome::Pass << "incomplete";
    QTest::addRow("interrupted after a failure")
        << RunStatus::Interrupted << StepOutcome::Fail << "fail";
    QTest::addRow("aborted, every step passed")
        << RunStatus::Aborted << StepOutcome::Pass << "error";
}

// Ctrl-C after every step so far passed is no pass in history, in runs, nor
// counted by --result pass.
void QueriesTest::passOnlyWhenComplete()
{
    QFETCH(RunStatus, status);
    QFETCH(StepOutcome, outcome);
    QFETCH(QString, result);
    UnitRun run =
        unitRun("SN-1", "2026-12-01T08:00:00.000Z", {{1, "getId == 001", "001", outcome}});
    run.status = status;
    write({run});
    // Returns an empty array on a nonzero exit, so a failed query shows up as a size mismatch.
    const auto count = [this](const QStringList &args) {
        const Asked asked = ask(args + QStringList{"--json", "--db", db()});
        return asked.code == 0 ? QJsonDocument::fromJson(asked.out).array() : QJsonArray();
    };
    const QJsonArray history = count({"history", "SN-1"});
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0]["result"].toString(), result);
    QCOMPARE(count({"runs"}).at(0)["result"].toString(), result);
    // --result pass selects only the complete passing run.
    QCOMPARE(count({"runs", "--result", "pass"}).size(), result == u"pass" ? 1 : 0);
    // Each result word is also a --result value that selects this run in history.
    QCOMPARE(count({"history", "SN-1", "--result", result}).size(), 1);
}

// The note beside the answer, the repetition where the run had more than
// one, the measured value and limits as JSON of their own.
void QueriesTest::stepsListedWithWhatCameOfThem()
{
    write({unitRun("SN-1", "2026-12-01T08:00:00.000Z",
                   {{2, "getRXLevel in 5..8", "4", StepOutcome::Fail, "", 1, {}, "5", "8"},
                    {10, "setRXLevel 5", "false", StepOutcome::Error, "no answer", 2}}),
           unitRun("SN-1", "2026-12-02T08:00:00.000Z",
                   {{2, "getRXLevel in 5..8", "4", StepOutcome::Fail, "", 1, {}, "5", "8"}})});
    const Asked table = ask({"history", "SN-1", "--db", db()});
    QCOMPARE(table.code, 0);
    const QStringList lines = QString::fromUtf8(table.out).split(u'\n');
    QVERIFY2(lines.value(1).contains("2: getRXLevel in 5..8 -> '4'") &&
                 !lines.value(1).contains("repetition"),
             qPrintable(lines.value(1)));
    QVERIFY2(lines.value(2).contains("2, repetition 1: getRXLevel in 5..8 -> '4'; "
                                     "10, repetition 2: setRXLevel 5 error 'false' (no answer)"),
             qPrintable(lines.value(2)));

    const Asked json = ask({"history", "SN-1", "--json", "--db", db()});
    // at(1) is the older run, the one with two failing steps on repetitions 1 and 2.
    const QJsonArray steps = QJsonDocument::fromJson(json.out).array().at(1)["failing"].toArray();
    QCOMPARE(steps.size(), 2);
    // value is the answer read as a number. low and high stay the text they were given. attempts
    // is 1 where no attempt list was written.
    QCOMPARE(steps[0].toObject(), (QJsonObject{{"line", 2},
                                               {"repetition", 1},
                                               {"step", "getRXLevel in 5..8"},
                                               {"outcome", "fail"},
                                               {"answer", "4"},
                                               {"note", ""},
                                               {"value", 4},
                                               {"low", "5"},
                                               {"high", "8"},
                                               {"unit", QJsonValue()},
                                               {"attempts", 1}}));
    QCOMPARE(steps[1]["note"].toString(), "no answer");
    // The errored step's answer "false" gives no value, and it has no limits.
    QVERIFY(steps[1]["value"].isNull() && steps[1]["low"].isNull());

    const Asked failures = ask({"failures", "--db", db()});
    QVERIFY2(failures.out.contains("'false' (no answer) x1"), failures.out);
    const Asked failuresJson = ask({"failures", "--json", "--db", db()});
    const QJsonArray rows = QJsonDocument::fromJson(failuresJson.out).array();
    // The same answer from two runs is grouped as one entry with count 2.
    QCOMPARE(rows[0]["answers"].toArray(),
             (QJsonArray{QJsonObject{
                 {"answer", "4"}, {"unit", QJsonValue()}, {"note", ""}, {"count", 2}}}));
    QCOMPARE(rows[0]["failed_steps"].toInt(), 2);
    QCOMPARE(rows[0]["runs"].toInt(), 2);
    QCOMPARE(rows[0]["units"].toInt(), 1);
    QCOMPARE(
        rows[1]["answers"].toArray(),
        (QJsonArray{QJsonObject{
            {"answer", "false"}, {"unit", QJsonValue()}, {"note", "no answer"}, {"count", 1}}}));
    QCOMPARE(rows[1]["failed_steps"].toInt(), 0);
    QCOMPARE(rows[1]["error_steps"].toInt(), 1);
}

// What a station shows of a unit scanned: its latest runs wherever they were,
// newest first, a few failed steps each with the count of the rest, none
// from the scan on.
void QueriesTest::aUnitsLatestRunsAtEveryStationBounded()
{
    // Five failing steps, each answering 7 against 3..5, in V.
    QList<FixtureStep> many;
    for (int line = 1; line <= 5; ++line)
        many.append({line, "getRXLevel in 3..5", "7", StepOutcome::Fail, {}, 1, {}, "3", "5", "V"});
    write({unitRun("SN-1", "2026-12-01T08:00:00.000Z", {{1, "getId == 001", "002"}}),
           unitRun("SN-2", "2026-12-01T08:30:00.000Z", {{1, "getId == 001", "002"}})},
          "radio.zs", "radio");
    write({unitRun("SN-1", "2026-12-01T09:00:00.000Z", many)}, "line.zs", "line");
    write({unitRun("SN-1", "2026-12-01T10:00:00.000Z",
                   {{1, "getId == 001", "001", StepOutcome::Pass}}),
           unitRun("SN-1", "2026-12-01T11:00:00.000Z",
                   {{1, "getId == 001", "001", StepOutcome::Pass}})},
          "final.zs", "final");
    const QDateTime scanned = QDateTime::fromString("2026-12-01T10:30:00Z", Qt::ISODate);
    const RunRows read = latestUnitRuns({db(), {}}, "SN-1", scanned, 2, 2);
    QCOMPARE(read.error, QString());
    QCOMPARE(read.runs.size(), 2);
    QCOMPARE(read.runs[0].station, "final");
    QCOMPARE(read.runs[0].result, "pass");
    QCOMPARE(read.runs[0].failing.size(), 0);
    QCOMPARE(read.runs[1].station, "line");
    QCOMPARE(read.runs[1].failed, 5);
    QCOMPARE(read.runs[1].failing.size(), 2);
    QCOMPARE(read.runs[1].failing[0].line, 1);
    QCOMPARE(read.runs[1].failing[1].line, 2);
    QCOMPARE(read.runs[1].failing[1].answer, "7");
    QCOMPARE(read.runs[1].failing[1].value, 7.0);
    QCOMPARE(read.runs[1].failing[1].unit, "V");
    // Every station's, to the first; another unit's never.
    const RunRows all = latestUnitRuns({db(), {}}, "SN-1", {}, 10, 1);
    QCOMPARE(all.runs.size(), 4);
    QCOMPARE(all.runs.last().station, "radio");
    QCOMPARE(all.runs.last().failing.size(), 1);
    QCOMPARE(latestUnitRuns({db(), {}}, "SN-3", {}, 10, 1).runs.size(), 0);
}

// A step that passed on a later attempt is no failure, and no clean pass either.
void QueriesTest::retestsShown()
{
    // Three failed attempts, then a pass.
    const QList<StepOutcome> fourth{StepOutcome::Fail, StepOutcome::Fail, StepOutcome::Fail,
                                    StepOutcome::Pass};
    write({unitRun("SN-1", "2026-12-01T08:00:00.000Z",
                   {{5, "4x getId == 001", "001", StepOutcome::Pass, "", 1, fourth},
                    {6, "2x getId", "001", StepOutcome::Pass, "", 1, {StepOutcome::Pass}}})});
    const Asked history = ask({"history", "SN-1", "--csv", "--db", db()});
    QCOMPARE(history.code, 0);
    const QList<QStringList> rows = readCsv(QString::fromUtf8(history.out));
    QCOMPARE(rows.value(1).value(1), "pass");
    // Column 9 of the CSV holds the retest note. Step 6 passed on its only attempt and is not
    // mentioned.
    QCOMPARE(rows.value(1).value(9), "5: 4x getId == 001: passed on attempt 4");
    const Asked failures = ask({"failures", "--csv", "--db", db()});
    QCOMPARE(QString::fromUtf8(failures.out).split(u'\n', Qt::SkipEmptyParts).mid(1),
             QStringList{"check.zs,5,4x getId == 001,0,0,1,1,1,"});
}

void QueriesTest::filtersCountTheirRuns_data()
{
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QString>("days"); // the runs counted, by the day they started, newest first

    // Day 01 is a.zs on line-1 and failed. Day 02 is a.zs on line-2 and passed. Day 03 is b.zs on
    // line-2 and errored.
    QTest::addRow("none") << QStringList{} << "03 02 01";
    QTest::addRow("a station") << QStringList{"--station", "line-2"} << "03 02";
    QTest::addRow("a script by name") << QStringList{"--script", "a.zs"} << "02 01";
    // The hash matches by prefix and regardless of case: AB12 selects a's hash, and "c" selects
    // b's.
    QTest::addRow("a script by its SHA-256") << QStringList{"--script", "AB12"} << "02 01";
    QTest::addRow("a script by a short SHA-256") << QStringList{"--script", "c"} << "03";
    QTest::addRow("no such script") << QStringList{"--script", "c.zs"} << "";
    QTest::addRow("since a day") << QStringList{"--since", "2026-12-02"} << "03 02";
    QTest::addRow("since a moment after a run")
        << QStringList{"--since", "2026-12-02T08:00:00.001"} << "03";
    // A bare date as --until reaches the end of that day, so day 02's 08:00 run is included.
    QTest::addRow("until a day, through its end")
        << QStringList{"--until", "2026-12-02"} << "02 01";
    QTest::addRow("until the moment of a run")
        << QStringList{"--until", "2026-12-02T08:00:00.000Z"} << "02 01";
    QTest::addRow("until a moment before it")
        << QStringList{"--until", "2026-12-02T07:59:59.999"} << "01";
    QTest::addRow("passed") << QStringList{"--result", "pass"} << "02";
    QTest::addRow("failed") << QStringList{"--result", "fail"} << "01";
    QTest::addRow("an error") << QStringList{"--result", "error"} << "03";
    QTest::addRow("a station and a script")
        << QStringList{"--station", "line-2", "--script", "a.zs"} << "02";
}

// The same filters count the same runs in history, runs and failures.
void QueriesTest::filtersCountTheirRuns()
{
    QFETCH(QStringList, filter);
    QFETCH(QString, days);
    const QString a = "ab12" + QString(60, u'0'), b = "cd34" + QString(60, u'0');
    write({unitRun("SN-1", "2026-12-01T08:00:00.000Z", {{1, "getId == 002", "001"}})}, "a.zs",
          "line-1", a);
    write({unitRun("SN-1", "2026-12-02T08:00:00.000Z",
                   {{2, "getId == 001", "001", StepOutcome::Pass}})},
          "a.zs", "line-2", a);
    write({unitRun("SN-1", "2026-12-03T08:00:00.000Z",
                   {{3, "getId == 001", "", StepOutcome::Error, "no answer"}})},
          "b.zs", "line-2", b);
    // Each run's one step is on the line of its day: failures' lines are the days too.
    QStringList failing = days.split(u' ', Qt::SkipEmptyParts);
    failing.removeAll("02");
    std::sort(failing.begin(), failing.end());
    // started is ISO text, so mid(8, 2) is its day. Lines are padded to two digits to match. A
    // failed query yields "exit N", so the comparison shows the exit code.
    const auto read = [&](const QStringList &command, const char *key) {
        const Asked asked = ask(command + filter + QStringList{"--json", "--db", db()});
        QStringList seen;
        for (const QJsonValue row : QJsonDocument::fromJson(asked.out).array())
            seen.append(key == QByteArray("line")
                            ? QStringLiteral("%1").arg(row[key].toInt(), 2, 10, QLatin1Char('0'))
                            : row[key].toString().mid(8, 2));
        return asked.code == 0 ? seen.join(u' ') : QStringLiteral("exit %1").arg(asked.code);
    };
    QCOMPARE(read({"runs"}, "started"), days);
    QCOMPARE(read({"history", "SN-1"}, "started"), days);
    QStringList lines = read({"failures"}, "line").split(u' ', Qt::SkipEmptyParts);
    std::sort(lines.begin(), lines.end());
    QCOMPARE(lines, failing);
}

void QueriesTest::usageErrorsInOneForm_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // after "zentu-run: "

    QTest::addRow("an unknown option")
        << QStringList{"history", "SN-1", "--bogus"} << "unknown option --bogus";
    QTest::addRow("a value missing")
        << QStringList{"runs", "--station"} << "--station needs a value";
    QTest::addRow("a value left empty")
        << QStringList{"failures", "--script", ""} << "--script needs a value";
    QTest::addRow("no serial") << QStringList{"history"}
                               << "usage: zentu-run history SERIAL [options]";
    QTest::addRow("a result of no run") << QStringList{"runs", "--result", "passed"}
                                        << "--result takes pass, fail, error, incomplete or "
                                           "refused, not 'passed'";
    QTest::addRow("until no date") << QStringList{"failures", "--until", "yesterday"}
                                   << "--until needs a date such as 2026-12-01, not 'yesterday'";
    QTest::addRow("a limit of none")
        << QStringList{"runs", "--limit", "0"} << "--limit needs a whole number from 1, not '0'";
    QTest::addRow("a period of none")
        << QStringList{"yield", "--by", "month"} << "--by takes day or week, not 'month'";
    QTest::addRow("a result on the yield")
        << QStringList{"yield", "--result", "pass"} << "unknown option --result";
    QTest::addRow("a limit on history")
        << QStringList{"history", "SN-1", "--limit", "3"} << "unknown option --limit";
}

void QueriesTest::usageErrorsInOneForm()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The file first, so that an option at the end may lack its value.
    const Asked asked = ask(QStringList{args.first(), "--db", db()} + args.mid(1));
    QCOMPARE(asked.code, 2);
    QCOMPARE(
        QString::fromUtf8(asked.err).split(u'\n', Qt::SkipEmptyParts),
        (QStringList{"zentu-run: " + message, "Try 'zentu-run " + args.first() + " --help'."}));
    QVERIFY(asked.out.isEmpty());
}

void QueriesTest::aServerErrorIsOneLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addRow("history") << QStringList{"history", "SN-1"};
    QTest::addRow("failures") << QStringList{"failures"};
    QTest::addRow("runs") << QStringList{"runs"};
    QTest::addRow("yield") << QStringList{"yield"};
    QTest::addRow("report") << QStringList{"report", "--html", "report.html"};
}

// libpq says why over two lines, the second indented: one line, as every
// other message of the runner's.
void QueriesTest::aServerErrorIsOneLine()
{
    QFETCH(QStringList, args);
    // Nothing listens on port 1: refused at once.
    const Asked asked = ask(args + QStringList{"--db", "postgresql://127.0.0.1:1/zentu"});
    QCOMPARE(asked.code, 2);
    const QString err = QString::fromUtf8(asked.err);
    // libpq's two lines are joined with "; ", so one newline ends the message and no indent tab is
    // left.
    QVERIFY2(err.startsWith("zentu-run: ") && err.count(u'\n') == 1 && !err.contains(u'\t') &&
                 err.contains("Connection refused; "),
             qPrintable(err));
}

void QueriesTest::everyCommandHasItsHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options");
    const QStringList filters{"--db",     "--csv",   "--json",  "--station",
                              "--script", "--since", "--until", "--result"};
    QTest::addRow("history") << "history" << filters;
    QTest::addRow("failures") << "failures" << filters;
    QTest::addRow("runs") << "runs" << filters + QStringList{"--limit"};
    QTest::addRow("yield") << "yield"
                           << QStringList{"--db",      "--csv",    "--json",
                                          "--station", "--script", "--since",
                                          "--until",   "--by",     "--include-simulated"};
}

void QueriesTest::everyCommandHasItsHelp()
{
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    // Help goes to standard output with exit 0.
    const Asked asked = ask({command, "--help"});
    QCOMPARE(asked.code, 0);
    QVERIFY(asked.err.isEmpty());
    const QString help = QString::fromUtf8(asked.out);
    QVERIFY2(help.startsWith("Usage: zentu-run " + command), qPrintable(help));
    for (const QString &option : options)
        QVERIFY2(help.contains(option), qPrintable(option));
    // And the runner's own help names the command.
    QVERIFY(ask({"--help"}).out.contains("zentu-run " + command.toUtf8()));
}

// A muted unit's failing column, a thousand characters, on a terminal of 120:
// every line fits, cut with an ellipsis; CSV keeps it whole.
void QueriesTest::tableFitsTheTerminal()
{
    const QString answer = QString(100, u'x');
    QList<FixtureStep> steps;
    for (int line = 1; line <= 10; ++line)
        steps.append({line, "getId", answer, StepOutcome::Error, "no answer"});
    write({unitRun("SN-1", "2026-12-01T08:00:00.000Z", steps)});
    // 24 rows by 120 columns. openpty gives the terminal this size for the runner to read.
    const winsize size{24, 120, 0, 0};
    int master = -1, slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    QProcess query;
    // Only standard output is the terminal, and the table is fitted to its width.
    query.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    QVERIFY(startRunner(query, {"history", "SN-1", "--db", db()}));
    const int code = finishRunner(query);
    const QByteArray screen = readAvailable(master);
    ::close(slave);
    ::close(master);
    QCOMPARE(code, 0);
    // The terminal turns each '\n' into "\r\n", so lines are split on that.
    const QStringList lines =
        QString::fromUtf8(screen).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // A header and one run: the long failing column is cut, not wrapped.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("started"), qPrintable(lines[0]));
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 120, qPrintable(line));
    QVERIFY2(lines[1].contains(u'…'), qPrintable(lines[1]));

    const Asked csv = ask({"history", "SN-1", "--csv", "--db", db()});
    // CSV is not fitted to any terminal, so the tenth step's full 100-character answer is there.
    QVERIFY(QString::fromUtf8(csv.out).contains("10: getId error '" + answer + "' (no answer)"));
}

// Runs against zentu-sim on two stations, one of them stopped by Ctrl-C after
// its steps so far passed, read back through the filters and `runs`.
void QueriesTest::queriesOfRealRuns()
{
    startSim("UNIT1");
    startSim("UNIT2");
    // Returns -1 if the runner never started, and otherwise its exit code.
    const auto runOn = [this](const QStringList &args, const QByteArray &script) {
        QProcess runner;
        return startRunner(runner, args + QStringList{"--db", db(), writeScript(script)})
                   ? finishRunner(runner)
                   : -1;
    };
    const QByteArray idScript = "getId == 001\n";
    QCOMPARE(runOn({"--port", "UNIT1=SN-1", "--station", "line-1"}, idScript), 0);
    QCOMPARE(runOn({"--port", "UNIT1=SN-1", "--station", "line-2"}, "getRXLevel in 5..8\n"), 1);
    // The file name of the script just written, used below as a --script filter.
    const QString levelScript = QFileInfo(lastScript()).fileName();

    QProcess stopped;
    QVERIFY(startRunner(stopped, {"--port", "UNIT2=SN-2", "--station", "line-2", "--db", db(),
                                  writeScript("getId == 001\nsleep 30000\n")}));
    QVERIFY(waitForOutput(stopped, "ok 1 - UNIT2:1 getId == 001"));
    ::kill(stopped.processId(), SIGINT);
    QCOMPARE(finishRunner(stopped), 130);

    const auto rows = [this](const QStringList &args) {
        const Asked asked = ask(args + QStringList{"--json", "--db", db()});
        return QJsonDocument::fromJson(asked.out).array();
    };
    const auto summary = [&](const QStringList &args) {
        QStringList seen;
        for (const QJsonValue r : rows(QStringList{"runs"} + args))
            seen.append(r["serial"].toString() + u' ' + r["station"].toString() + u' ' +
                        r["result"].toString());
        return seen;
    };
    // Newest first: the stopped run, then line-2's failure, then line-1's pass.
    QCOMPARE(summary({}),
             (QStringList{"SN-2 line-2 incomplete", "SN-1 line-2 fail", "SN-1 line-1 pass"}));
    QCOMPARE(summary({"--station", "line-2"}),
             (QStringList{"SN-2 line-2 incomplete", "SN-1 line-2 fail"}));
    QCOMPARE(summary({"--result", "pass"}), QStringList{"SN-1 line-1 pass"});
    QCOMPARE(summary({"--script", levelScript}), QStringList{"SN-1 line-2 fail"});
    const QString sha =
        QCryptographicHash::hash(idScript, QCryptographicHash::Sha256).toHex().left(10);
    QCOMPARE(summary({"--script", sha}), QStringList{"SN-1 line-1 pass"});
    QCOMPARE(summary({"--limit", "1"}), QStringList{"SN-2 line-2 incomplete"});
    // The stopped run recorded only its first step.
    QCOMPARE(rows({"runs", "--station", "line-2"}).at(0)["steps"].toInt(), 1);

    const QJsonArray failed = rows({"history", "SN-1", "--result", "fail"});
    QCOMPARE(failed.size(), 1);
    const QJsonObject step = failed.at(0)["failing"].toArray().at(0).toObject();
    QCOMPARE(step["value"].toDouble(), 4.0);
    QCOMPARE(step["low"].toString(), "5");
    QCOMPARE(step["high"].toString(), "8");
    QCOMPARE(rows({"history", "SN-2"}).at(0)["result"].toString(), "incomplete");
    // These runs were on a simulator, so failures counts them only with --include-simulated.
    QCOMPARE(rows({"failures", "--station", "line-1", "--include-simulated"}).size(), 0);
    QCOMPARE(
        rows({"failures", "--station", "line-2", "--include-simulated"}).at(0)["step"].toString(),
        "getRXLevel in 5..8");
}

// A step that passed on its second attempt, run on a terminal: the operator
// scans a wrong lot first.
void QueriesTest::retestOfARealRun()
{
    startSim("UNIT1");
    int master = -1, slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    QProcess runner;
    runner.setChildProcessModifier([slave] {
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
    });
    QVERIFY(startRunner(
        runner, {"--port", "UNIT1=SN-9", "--db", db(), writeScript("getId\n2x ask Lot == 42\n")}));
    QByteArray screen;
    // Each prompt is awaited on screen before typing. "41" fails the first attempt and "42" passes
    // the second; three bytes each, Return included.
    for (const char *typed : {"41\r", "42\r"}) {
        QVERIFY2(readUntil(master, screen, "value (== 42), then Return"), screen);
        QCOMPARE(::write(master, typed, 3), 3);
    }
    const int code = finishRunner(runner);
    ::close(slave);
    ::close(master);
    QCOMPARE(code, 0);

    const Asked history = ask({"history", "SN-9", "--csv", "--db", db()});
    const QList<QStringList> rows = readCsv(QString::fromUtf8(history.out));
    QCOMPARE(rows.value(1).value(1), "pass");
    QCOMPARE(rows.value(1).value(9), "2: 2x ask Lot == 42: passed on attempt 2");
    const Asked failures = ask({"failures", "--json", "--include-simulated", "--db", db()});
    const QJsonObject step = QJsonDocument::fromJson(failures.out).array().at(0).toObject();
    QCOMPARE(step["retested_steps"].toInt(), 1);
    QCOMPARE(step["failed_steps"].toInt(), 0);
}

void QueriesTest::writeYieldFixture()
{
    // Each run has step 1, retested to a pass, and step 2 with the given outcome: it answers 5 in
    // 4..6 on a pass and 9 otherwise.
    const auto run = [](const char *serial, const char *at, StepOutcome outcome,
                        RunStatus status = RunStatus::Complete) {
        // A step that passed at its second attempt: a retest is still a pass.
        UnitRun r = unitRun(serial, at,
                            {{1,
                              "2x getId == 001",
                              "001",
                              StepOutcome::Pass,
                              {},
                              1,
                              {StepOutcome::Fail, StepOutcome::Pass}},
                             {2,
                              "getRXLevel in 4..6",
                              outcome == StepOutcome::Pass ? "5" : "9",
                              outcome,
                              {},
                              1,
                              {},
                              "4",
                              "6"}});
        r.status = status;
        return r;
    };
    using enum StepOutcome;
    // For line-1 check.zs: 4 units. First pass: SN-2 and SN-4, 2 units, 0.5. Final pass: SN-1,
    // SN-2 and SN-3, 3 units, 0.75. Of the 8 runs, 7 were not interrupted; over 4 units that gives
    // 1.75 runs per unit.
    write({// fails, then passes: not at first, at last
           run("SN-1", "2026-12-01T08:00:00.000Z", Fail),
           run("SN-1", "2026-12-01T09:00:00.000Z", Pass),
           // stopped by the operator, then passes: its first counted run passed
           run("SN-2", "2026-12-01T08:10:00.000Z", Pass, RunStatus::Interrupted),
           run("SN-2", "2026-12-01T08:20:00.000Z", Pass),
           // aborted (an error), then passes the next day: it counts on its first day
           run("SN-3", "2026-12-01T08:30:00.000Z", Pass, RunStatus::Aborted),
           run("SN-3", "2026-12-02T08:00:00.000Z", Pass),
           // passes, then fails: at first, not at last
           run("SN-4", "2026-12-02T09:00:00.000Z", Pass),
           run("SN-4", "2026-12-02T10:00:00.000Z", Fail)});
    // Another script on the same station is a row of its own.
    write({run("SN-1", "2026-12-01T10:00:00.000Z", Pass)}, "other.zs");
    write({run("SN-1", "2026-12-02T11:00:00.000Z", Pass),
           run("SN-5", "2026-12-02T12:00:00.000Z", Pass, RunStatus::Interrupted)},
          "check.zs", "line-2");
    // The first of 2027 is in the last ISO week of 2026.
    write({run("SN-6", "2027-01-01T10:00:00.000Z", Pass)}, "check.zs", "line-3");
    // On a simulator: left out unless asked.
    UnitRun simulated = run("SN-8", "2026-12-01T11:00:00.000Z", Pass);
    simulated.line = RunLine::Simulator;
    write({simulated});
    // Interrupted only: no unit tested, no yield.
    write({run("SN-7", "2026-12-02T08:00:00.000Z", Pass, RunStatus::Interrupted)}, "check.zs",
          "line-4");
    // Refused by the interlock: no test, so neither a unit (SN-9) nor SN-1's last run; only
    // counted apart, with why.
    QList<UnitRun> refused{run("SN-9", "2026-12-01T12:00:00.000Z", Pass, RunStatus::Refused),
                           run("SN-1", "2026-12-02T13:00:00.000Z", Pass, RunStatus::Refused)};
    // Refused runs have no steps, and each reason starts with the serial. Refusals group reasons
    // without the serial, giving "x2".
    for (UnitRun &r : refused) {
        r.steps.clear();
        r.reason = r.serial() + " has not passed radio.zs@radio: never tested there";
    }
    write(refused);
}

void QueriesTest::yieldOfAFixture_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<QStringList>("csv");

    const QString head = "units,first_pass_units,first_pass_yield,final_pass_units,final_yield,"
                         "runs,runs_per_unit,passed_runs,failed_runs,error_runs,aborted_runs,"
                         "interrupted_runs,refused_runs,refusals";
    // line-4 has only an interrupted run: 0 units, empty yields and runs per unit, and 1
    // interrupted run.
    QTest::addRow("whole") << ""
                           << QStringList{"station,script," + head,
                                          "line-1,check.zs,4,2,0.5,3,0.75,8,1.75,4,2,1,1,1,2,"
                                          "has not passed radio.zs@radio: never tested there x2",
                                          "line-1,other.zs,1,1,1,1,1,1,1,1,0,0,0,0,0,",
                                          "line-2,check.zs,1,1,1,1,1,2,1,1,0,0,0,1,0,",
                                          "line-3,check.zs,1,1,1,1,1,1,1,1,0,0,0,0,0,",
                                          "line-4,check.zs,0,0,,0,,1,,0,0,0,0,1,0,"};
    // SN-3 counts on 1 December and carries its final pass from the 2nd. So the 1st has 3 units
    // and the 2nd only SN-4, which passed at first and failed at last.
    QTest::addRow("by day") << "day"
                            << QStringList{
                                   "station,script,day," + head,
                                   "line-1,check.zs,2026-12-01,3,1,0.3333333333333333,3,1,6,"
                                   "1.6666666666666667,3,1,1,1,1,1,"
                                   "has not passed radio.zs@radio: never tested there x1",
                                   "line-1,check.zs,2026-12-02,1,1,1,0,0,2,2,1,1,0,0,0,1,"
                                   "has not passed radio.zs@radio: never tested there x1",
                                   "line-1,other.zs,2026-12-01,1,1,1,1,1,1,1,1,0,0,0,0,0,",
                                   "line-2,check.zs,2026-12-02,1,1,1,1,1,2,1,1,0,0,0,1,0,",
                                   "line-3,check.zs,2027-01-01,1,1,1,1,1,1,1,1,0,0,0,0,0,",
                                   "line-4,check.zs,2026-12-02,0,0,,0,,1,,0,0,0,0,1,0,"};
    QTest::addRow("by week") << "week"
                             << QStringList{
                                    "station,script,week," + head,
                                    "line-1,check.zs,2026-W49,4,2,0.5,3,0.75,8,1.75,4,2,1,1,1,2,"
                                    "has not passed radio.zs@radio: never tested there x2",
                                    "line-1,other.zs,2026-W49,1,1,1,1,1,1,1,1,0,0,0,0,0,",
                                    "line-2,check.zs,2026-W49,1,1,1,1,1,2,1,1,0,0,0,1,0,",
                                    "line-3,check.zs,2026-W53,1,1,1,1,1,1,1,1,0,0,0,0,0,",
                                    "line-4,check.zs,2026-W49,0,0,,0,,1,,0,0,0,0,1,0,"};
}

// CSV as worked out by hand; JSON the same figures, numbers as numbers and
// a share of no unit as null.
void QueriesTest::yieldOfAFixture()
{
    QFETCH(QString, by);
    QFETCH(QStringList, csv);
    writeYieldFixture();
    const QStringList period = by.isEmpty() ? QStringList{} : QStringList{"--by", by};
    const Asked asCsv = ask(QStringList{"yield", "--csv", "--db", db()} + period);
    QCOMPARE(asCsv.code, 0);
    QCOMPARE(QString::fromUtf8(asCsv.out).split(u'\n', Qt::SkipEmptyParts), csv);

    const Asked asJson = ask(QStringList{"yield", "--json", "--db", db()} + period);
    QCOMPARE(asJson.code, 0);
    const QJsonArray rows = QJsonDocument::fromJson(asJson.out).array();
    // One JSON row for each CSV data row.
    QCOMPARE(rows.size(), csv.size() - 1);
    const QStringList headers = csv[0].split(u',');
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QStringList fields = csv[i + 1].split(u',');
        for (qsizetype c = 0; c < headers.size(); ++c) {
            const QJsonValue value = rows[i][headers[c]];
            bool number = false;
            const double n = fields[c].toDouble(&number);
            const QString where = QStringLiteral("row %1, %2").arg(i).arg(headers[c]);
            // Refusals become an array of one {reason, count} here, matching the "reason xN" text
            // in CSV, or an empty array when CSV is empty.
            if (headers[c] == u"refusals")
                QVERIFY2(value.isArray() &&
                             value.toArray().size() == (fields[c].isEmpty() ? 0 : 1) &&
                             (fields[c].isEmpty() ||
                              fields[c] == value[0]["reason"].toString() + " x" +
                                               QString::number(value[0]["count"].toInt())),
                         qPrintable(where));
            else if (fields[c].isEmpty())
                QVERIFY2(value.isNull(), qPrintable(where));
            else if (number && c >= 2 + !by.isEmpty())
                QVERIFY2(value.isDouble() && value.toDouble() == n, qPrintable(where));
            else
                QVERIFY2(value.toString() == fields[c], qPrintable(where));
        }
    }
}

// The table shows shares as percents, and no yield where no unit counts.
void QueriesTest::yieldTable()
{
    writeYieldFixture();
    const Asked asked = ask({"yield", "--station", "line-1", "--db", db()});
    QCOMPARE(asked.code, 0);
    // Shares become percents with one decimal, and runs per unit has two decimals.
    QCOMPARE(QString::fromUtf8(asked.out),
             "station  script    units  first_pass_units  first_pass_yield  final_pass_units  "
             "final_yield  runs  runs_per_unit  passed_runs  failed_runs  error_runs  "
             "aborted_runs  interrupted_runs  refused_runs  refusals\n"
             "line-1   check.zs  4      2                 50.0%             3                 "
             "75.0%        8     1.75           4            2            1           1         "
             "    1                 2             has not passed radio.zs@radio: never tested "
             "there x2\n"
             "line-1   other.zs  1      1                 100.0%            1                 "
             "100.0%       1     1.00           1            0            0           0         "
             "    0                 0             \n");
    const Asked none = ask({"yield", "--station", "line-4", "--db", db()});
    QCOMPARE(none.code, 0);
    // line-4 has no unit, so its yield shows "-".
    QVERIFY2(none.out.contains("line-4   check.zs  0      0                 -  "), none.out);
    const Asked nothing = ask({"yield", "--station", "line-9", "--db", db()});
    // Matching no run exits 1, with a message that depends on --include-simulated.
    QCOMPARE(nothing.code, 1);
    QCOMPARE(nothing.err, "zentu-run: no runs on a device (--include-simulated counts those on "
                          "a simulator or a replay)\n");
    const Asked nothingAtAll =
        ask({"yield", "--station", "line-9", "--include-simulated", "--db", db()});
    QCOMPARE(nothingAtAll.err, "zentu-run: no runs\n");
}

void QueriesTest::countsSayWhatTheyLeftOut_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("said");
    const QByteArray simulated =
        "zentu-run: 1 run(s) on a simulator or a replay left out (--include-simulated counts "
        "them)\n";
    // The fixture's one simulated run is SN-8 on line-1, so both line-1 and the whole yield report
    // it.
    QTest::addRow("yield") << QStringList{"yield", "--station", "line-1"} << simulated;
    QTest::addRow("yield as CSV") << QStringList{"yield", "--csv"} << simulated;
    QTest::addRow("failures") << QStringList{"failures", "--station", "line-1"} << simulated;
    QTest::addRow("counting them")
        << QStringList{"yield", "--station", "line-1", "--include-simulated"} << QByteArray();
    // A limit of 3 lists fewer runs than the fixture holds, and says so. A limit of 100 covers
    // them all.
    QTest::addRow("runs, at their limit")
        << QStringList{"runs", "--limit", "3"}
        << QByteArray("zentu-run: the latest 3 run(s) listed; older ones left out (--limit N "
                      "lists more)\n");
    QTest::addRow("runs, all of them") << QStringList{"runs", "--limit", "100"} << QByteArray();
}

// Each count says what it did not count, and how to count it; the table is as it was.
void QueriesTest::countsSayWhatTheyLeftOut()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, said);
    writeYieldFixture();
    const Asked asked = ask(args + QStringList{"--db", db()});
    QCOMPARE(asked.code, 0);
    QCOMPARE(asked.err, said);
    QVERIFY(!asked.out.isEmpty());
    // A table standard output cannot take whole is an error, not a success.
    const Asked full = ask(args + QStringList{"--db", db()}, {}, "/dev/full");
    QCOMPARE(full.code, 2);
    QVERIFY2(full.err.startsWith("zentu-run: standard output: No space left on device"), full.err);
}

void QueriesTest::yieldCountsTheRunsFiltered_data()
{
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QString>("line1"); // line-1 check.zs: units, first pass, final pass, runs

    // line-1 check.zs figures per filter, worked from the fixture. Since 2 December: SN-3 and
    // SN-4, both passing at first; SN-4 ends failed; 3 runs, and the refused run is not counted.
    QTest::addRow("none") << QStringList{} << "4 2 3 8";
    // The window chooses the runs: SN-3's first run in it is its pass.
    QTest::addRow("since a day") << QStringList{"--since", "2026-12-02"} << "2 2 1 3";
    // Until 1 December: SN-1, SN-2 and SN-3; first pass SN-2 only; final pass SN-1 and SN-2; 5
    // runs.
    QTest::addRow("until a day") << QStringList{"--until", "2026-12-01"} << "3 1 2 5";
    QTest::addRow("until before SN-1's retest")
        << QStringList{"--until", "2026-12-01T08:59:59.999"} << "3 1 1 4";
    QTest::addRow("a script") << QStringList{"--script", "check.zs", "--station", "line-1"}
                              << "4 2 3 8";
    QTest::addRow("a script by SHA-256") << QStringList{"--script", "0000"} << "4 2 3 8";
    // SN-8's simulated run passes, adding a unit that passes at first and at last, and one run.
    QTest::addRow("simulated runs too") << QStringList{"--include-simulated"} << "5 3 4 9";
}

void QueriesTest::yieldCountsTheRunsFiltered()
{
    QFETCH(QStringList, filter);
    QFETCH(QString, line1);
    writeYieldFixture();
    const Asked asked = ask(QStringList{"yield", "--json", "--db", db()} + filter);
    QCOMPARE(asked.code, 0);
    QString seen;
    for (const QJsonValue r : QJsonDocument::fromJson(asked.out).array())
        if (r["station"].toString() == u"line-1" && r["script"].toString() == u"check.zs")
            seen = QStringLiteral("%1 %2 %3 %4")
                       .arg(r["units"].toInt())
                       .arg(r["first_pass_units"].toInt())
                       .arg(r["final_pass_units"].toInt())
                       .arg(r["runs"].toInt());
    QCOMPARE(seen, line1);
}

QTEST_GUILESS_MAIN(QueriesTest)
#include "tst_queries.moc"

void QueriesTest::tablesInEitherLanguage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("key");     // a header as CSV and JSON keep it
    QTest::addColumn<QString>("shown");   // the same over a Portuguese table
    QTest::addColumn<QByteArray>("said"); // on standard error in Portuguese, when anything
    QTest::addRow("history") << QStringList{"history", "SN-1"} << "started"
                             << "início" << QByteArray();
    QTest::addRow("failures") << QStringList{"failures"} << "failed_steps"
                              << "passos_falhos" << QByteArray();
    QTest::addRow("runs") << QStringList{"runs", "--limit", "2"} << "started"
                          << "início" << QByteArray("as últimas 2 execução(ões) listada(s)");
    QTest::addRow("yield by day") << QStringList{"yield", "--by", "day"} << "first_pass_yield"
                                  << "rend_primeira_passagem" << QByteArray();
    // No runs means nothing on standard output, so only standard error is compared.
    QTest::addRow("yield of no runs") << QStringList{"yield", "--station", "line-9"} << QString()
                                      << QString() << QByteArray("nenhuma execução em dispositivo");
}

// A person's table in the language asked, --lang over the locale; what a
// program reads the same in either.
void QueriesTest::tablesInEitherLanguage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, key);
    QFETCH(QString, shown);
    QFETCH(QByteArray, said);
    writeYieldFixture();
    args += QStringList{"--db", db()};
    // The header words are the first line of standard output, split on spaces.
    const auto headers = [](const Asked &a) {
        return QString::fromUtf8(a.out.left(a.out.indexOf('\n'))).split(u' ', Qt::SkipEmptyParts);
    };
    // pt uses --lang under the C locale, byLocale uses LC_ALL alone, and en uses --lang over a
    // Portuguese locale. pt and byLocale must match byte for byte.
    const Asked pt = ask(args + QStringList{"--lang", "pt_BR"}, {}, {}, "C.UTF-8");
    const Asked byLocale = ask(args, {}, {}, "pt_BR.UTF-8");
    const Asked en = ask(args + QStringList{"--lang", "en"}, {}, {}, "pt_BR.UTF-8");
    QCOMPARE(byLocale.code, pt.code);
    QCOMPARE(byLocale.out, pt.out);
    QCOMPARE(byLocale.err, pt.err);
    if (!key.isEmpty()) {
        QCOMPARE(pt.code, 0);
        QVERIFY2(headers(pt).contains(shown), pt.out);
        QVERIFY2(!headers(pt).contains(key), pt.out);
        QVERIFY2(headers(en).contains(key), en.out);
    }
    if (!said.isEmpty()) {
        QVERIFY2(pt.err.contains(said), pt.err);
        QVERIFY2(!en.err.contains(said), en.err);
    }
    // CSV and JSON keep their English keys whatever the language or locale.
    for (const char *format : {"--csv", "--json"}) {
        const QStringList asked = args + QStringList{format};
        const Asked csvEn = ask(asked + QStringList{"--lang", "en"});
        QCOMPARE(ask(asked + QStringList{"--lang", "pt_BR"}).out, csvEn.out);
        QCOMPARE(ask(asked, {}, {}, "pt_BR.UTF-8").out, csvEn.out);
    }
}
