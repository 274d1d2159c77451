// zentu-run's reports fed to the programs that read them on a line and in CI:
// prove and its parser (Test::Harness), npm's tap-parser in strict mode,
// junitparser and jq. A reader that is not installed skips its rows.
#include "RunnerTesting.h"
#include "SimProcess.h"
#include "TestBounds.h"
#include "report/JUnitReporter.h"
#include "report/JsonReporter.h"
#include "report/TapReporter.h"
#include "report/TerminalReporter.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One of the four programs that read a report; every row of the reader-driven tests names one, and
// initTestCase may mark it missing.
enum class Reader { Prove, TapParser, JUnitParser, Jq };

// A text of a point's diagnostic: as YAML and JSON carry it, and as JUnit shows it.
struct Value
{
    QString point; // "ok UNIT1:2 getId" without its outcome: "UNIT1:2 getId"
    // key names the diagnostic as a reader returns it, such as "answer", "expected", "note" or
    // "error".
    QString key;
    // text is what prove, tap-parser and jq must return for the key; read() compares against it
    // for every reader but junitparser.
    QString text;
    // shown is what junitparser must return: in the rows, controls appear as \xNN and backslashes
    // doubled.
    QString shown;
};

// A run of zentu-run against simulators, and what every reader must read of it.
struct Run
{
    QStringList ports{}; // "{absent}" names a path with no device behind it
    // The script text, one step per line, handed to writeScript and then to zentu-run as its last
    // argument.
    QByteArray script{};
    QString before{}; // a simulator command before the run
    QString during{}; // once the first point is out: "interrupt", or a simulator command
    // The status zentu-run must end with, compared exactly: 0, 1, 3 or 130 in the rows.
    int exitCode = 0;
    QStringList points{}; // "ok UNIT1:1 getId", in any order
    // Only the TAP readers are checked for it, as their bailedOut.
    bool interrupted = false;
    QList<Value> values{};
};

// What one reader made of a report.
struct Reading
{
    // Each entry is "ok " or "not ok " plus the point; read() sorts them before comparing.
    QStringList points{};
    bool bailedOut = false;
    QMap<QString, QString> values{}; // "point/key"
    QString error{};                 // the reader's complaint, or ours about it
};

// The outcome of one child program: its exit status and both output streams.
struct Command
{
    // -1 when the program crashed or never ended, so such a run can never pass as a status of 0.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts program with args and waits up to 60 s; on timeout it kills the child and returns
// exitCode -1 with err "did not end". A non-empty input names a file that becomes the child's
// standard input.
Command runCommand(const QString &program, const QStringList &args, const QString &input = {})
{
    QProcess process;
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    process.start(program, args);
    Command command;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        command.err = "did not end";
        return command;
    }
    // A crash counts as -1, not as whatever code Qt reports for it.
    command.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    command.out = process.readAllStandardOutput();
    command.err = process.readAllStandardError();
    return command;
}

// An unreadable or missing file gives an empty array, so a missing report reads as empty text
// rather than failing here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A report holds no raw control but its own line ends: no C0, no DEL, no C1.
QString rawControl(const QByteArray &report)
{
    // Works on decoded code points, so C1 is caught as U+0080..U+009F written as UTF-8.
    const QString text = QString::fromUtf8(report);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Only '\n' passes among C0: a tab at index 3 gives "raw U+0009 at 3", and CR is refused
        // too.
        if ((c < 0x20 && c != '\n') || (c >= 0x7f && c <= 0x9f))
            return QStringLiteral("raw U+%1 at %2").arg(uint(c), 4, 16, QLatin1Char('0')).arg(i);
    }
    // Empty means nothing raw was found; callers test isEmpty.
    return {};
}

// A diagnostic that a reader parsed as a number comes back as a double, so 5 turns into "5"; any
// other value is taken as a string.
QString diagnosticText(const QJsonValue &value)
{
    return value.isDouble() ? QString::number(value.toDouble()) : value.toString();
}

// What TAP 14 makes of a description's escapes; Test::Harness keeps them.
QString unescapedDescription(const QString &description)
{
    // Matches a backslash followed by a backslash or '#', and the replacement keeps the second
    // character: a\\b\#c becomes a\b#c.
    static const QRegularExpression escape(QStringLiteral("\\\\([\\\\#])"));
    return QString(description).replace(escape, QStringLiteral("\\1"));
}

// prove lists failed points as "2-3, 5".
QString proveList(const QList<int> &numbers)
{
    // Expects ascending numbers, as readWithProve appends them. With [2, 3, 5], the run 2..3 gives
    // "2-3", then 5 stands alone, giving "2-3, 5".
    QStringList parts;
    for (qsizetype i = 0; i < numbers.size();) {
        qsizetype j = i;
        // j goes forward while the next number follows on by one; i..j is then one run.
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        parts.append(i == j ? QString::number(numbers[i])
                            : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

Reading readWithProve(const QString &tap)
{
    Reading reading;
    // A Perl script parses the TAP and prints a JSON object whose keys version, bailout,
    // parse_errors and points are read below.
    const Command parsed = runCommand("perl", {ZENTU_TAP_HARNESS, tap});
    const QJsonObject read = QJsonDocument::fromJson(parsed.out).object();
    // A failed parse or a non-object gives a Reading that holds only the error, so read() stops on
    // it.
    if (parsed.exitCode != 0 || read.isEmpty())
        return {.error = "Test::Harness: " + QString::fromUtf8(parsed.err)};
    // Any version but 13 is a complaint, yet the points are still read.
    if (read.value("version").toInt() != 13)
        reading.error = QStringLiteral("read as TAP version %1").arg(read.value("version").toInt());
    // bailout is null in the JSON when the TAP holds no bail-out.
    reading.bailedOut = !read.value("bailout").isNull();
    // After a bail-out no plan follows, so that one parse error is expected; every other one
    // counts.
    for (const QJsonValue error : read.value("parse_errors").toArray())
        if (!(reading.bailedOut && error.toString() == "No plan found in TAP output"))
            reading.error += "parse error: " + error.toString();
    QList<int> failed;
    for (const QJsonValue p : read.value("points").toArray()) {
        const QJsonObject point = p.toObject();
        // Unescaped so that the description compares with the plain point text the run expects.
        const QString description = unescapedDescription(point.value("description").toString());
        reading.points.append((point.value("ok").toBool() ? "ok " : "not ok ") + description);
        // The numbers of the points that are not ok, in the order read, feed proveList below.
        if (!point.value("ok").toBool())
            failed.append(point.value("number").toInt());
        const QJsonObject yaml = point.value("yaml").toObject();
        // Each YAML key becomes "description/key", the form read() looks up.
        for (auto it = yaml.begin(); it != yaml.end(); ++it)
            reading.values.insert(description + '/' + it.key(), diagnosticText(it.value()));
    }

    // prove itself: its verdict, and the points it names as failed.
    const Command prove = runCommand("prove", {"--exec", "cat", tap});
    // Both streams are searched as one text, so the check does not rest on which stream carries a
    // line.
    const QString said = QString::fromUtf8(prove.out + prove.err);
    // Passing means no failed point and no bail-out; prove's exit status must be 0 exactly then.
    const bool passed = failed.isEmpty() && !reading.bailedOut;
    if (!said.contains(passed ? "Result: PASS" : "Result: FAIL") || (prove.exitCode == 0) != passed)
        reading.error += "prove: " + said;
    // Matches "Failed test:" or "Failed tests:" with two spaces and the list, as in "Failed tests:
    // 2-3, 5" followed by a newline.
    if (!failed.isEmpty() &&
        !said.contains(QRegularExpression(
            "Failed tests?:  " + QRegularExpression::escape(proveList(failed)) + "\n")))
        reading.error += "prove names other failed points: " + said;
    // The bail-out reason must be "Interrupted", the case the interrupted row brings about.
    if (reading.bailedOut &&
        !said.contains("Bailout called.  Further testing stopped:  Interrupted"))
        reading.error += "prove missed the bail-out: " + said;
    return reading;
}

Reading readWithTapParser(const QString &tap)
{
    // The TAP file goes to the node script as standard input; with --json=0 its output is read as
    // one JSON array of [kind, data] events.
    const Command parsed = runCommand("node", {ZENTU_TAP_PARSER, "--strict", "--json=0"}, tap);
    const QJsonArray events = QJsonDocument::fromJson(parsed.out).array();
    // No events at all means the parser did not run or printed nothing; its stderr becomes the
    // error.
    if (events.isEmpty())
        return {.error = "tap-parser: " + QString::fromUtf8(parsed.err)};
    Reading reading;
    for (const QJsonValue e : events) {
        const QString kind = e.toArray().at(0).toString();
        const QJsonValue data = e.toArray().at(1);
        // Errors are joined with "; " so that several can show in one message.
        if (kind == "version" && data.toInt() != 13) {
            reading.error += QStringLiteral("read as TAP version %1; ").arg(data.toInt());
        } else if (kind == "assert") {
            const QJsonObject point = data.toObject();
            const QString name = point.value("name").toString();
            reading.points.append((point.value("ok").toBool() ? "ok " : "not ok ") + name);
            const QJsonObject diag = point.value("diag").toObject();
            for (auto it = diag.begin(); it != diag.end(); ++it)
                reading.values.insert(name + '/' + it.key(), diagnosticText(it.value()));
        } else if (kind == "bailout") {
            reading.bailedOut = true;
        } else if (kind == "extra") {
            // Lines that tap-parser could not take as TAP; in strict mode any such line fails the
            // report.
            reading.error += "not TAP: " + data.toString();
        } else if (kind == "complete") {
            // Only failures with a tapError are parse complaints; plain not-ok points have none
            // and are left to the comparison of points.
            for (const QJsonValue failure : data.toObject().value("failures").toArray())
                if (const QString why = failure.toObject().value("tapError").toString();
                    !why.isEmpty())
                    reading.error += why + ": " + failure.toObject().value("data").toString();
        }
    }
    return reading;
}

Reading readWithJUnitParser(const QString &xml)
{
    // A Python script prints an object with totals and a list of suites, each with a name, counts,
    // a time and its cases.
    const Command parsed = runCommand(ZENTU_DEBIAN_PYTHON, {ZENTU_JUNIT_READ, xml});
    const QJsonObject read = QJsonDocument::fromJson(parsed.out).object();
    if (parsed.exitCode != 0 || read.isEmpty())
        return {.error = "junitparser: " + QString::fromUtf8(parsed.err)};
    Reading reading;
    int tests = 0, failures = 0, errors = 0;
    for (const QJsonValue s : read.value("suites").toArray()) {
        const QJsonObject suite = s.toObject();
        // A suite's name is its port, and its cases are the port's points.
        const QString port = suite.value("name").toString();
        int failed = 0, broken = 0;
        double seconds = 0;
        const QJsonArray cases = suite.value("cases").toArray();
        for (const QJsonValue c : cases) {
            const QJsonObject testCase = c.toObject();
            const QString name = testCase.value("name").toString();
            const QString result = testCase.value("result").toString();
            const double time = testCase.value("time").toDouble();
            seconds += time;
            // "2: getId" is the step of line 2; "openCom", a port that would not open.
            const qsizetype colon = name.indexOf(": ");
            // "2: getId" in suite UNIT1 gives "UNIT1:2 getId"; "openCom", which has no ": ", gives
            // "UNIT1 openCom".
            const QString point = colon < 0
                                      ? port + ' ' + name
                                      : port + ':' + name.left(colon) + ' ' + name.mid(colon + 2);
            reading.points.append((result == "passed" ? "ok " : "not ok ") + point);
            // A port that would not open is an error; a step, a failure or an error.
            if (result != "passed" && result != "error" && (colon < 0 || result != "failure"))
                reading.error += point + " is a " + result + "; ";
            failed += result == "failure" ? 1 : 0;
            broken += result == "error" ? 1 : 0;
            // The classname must repeat the port, as the suite's name does.
            if (testCase.value("classname").toString() != port)
                reading.error +=
                    point + " has the classname " + testCase.value("classname").toString();
            // Seconds: a sleep of N ms takes N / 1000 and a little more.
            static const QRegularExpression sleep(QStringLiteral("^\\d+: sleep (\\d+)$"));
            // "3: sleep 50" plans 0.05 s, so its time must lie between 0.05 and 5.05.
            if (const auto m = sleep.match(name); m.hasMatch()) {
                const double planned = m.captured(1).toDouble() / 1000;
                if (time < planned || time > planned + 5)
                    reading.error += QStringLiteral("%1 took %2 s").arg(point).arg(time);
            }
            // An error case's message is filed under "error", the key that the unopenable-port
            // rows expect.
            if (result == "error")
                reading.values.insert(point + "/error", testCase.value("message").toString());
            // Each "key: value" line of the case text is split at its first ": "; lines without
            // one, or that start with it, are skipped.
            for (const QString &line : testCase.value("text").toString().split('\n'))
                if (const qsizetype at = line.indexOf(": "); at > 0)
                    reading.values.insert(point + '/' + line.left(at), line.mid(at + 2));
        }
        // Each suite's own counts must match the cases tallied here, and its time must be within 1
        // ms of their sum.
        if (suite.value("tests").toInt() != cases.size() ||
            suite.value("failures").toInt() != failed || suite.value("errors").toInt() != broken ||
            qAbs(suite.value("time").toDouble() - seconds) > 1e-3)
            reading.error += "the counts of " + port + " are not its cases'; ";
        tests += int(cases.size());
        failures += failed;
        errors += broken;
    }
    // The document's totals must match the sums over all suites.
    if (read.value("tests").toInt() != tests || read.value("failures").toInt() != failures ||
        read.value("errors").toInt() != errors)
        reading.error += "the report's counts are not its suites'";
    return reading;
}

Reading readWithJq(const QString &json)
{
    // Each line on its own must be a JSON text, and an object.
    const Command parsed = runCommand(
        "jq", {"-R", "-c",
               "fromjson | if type == \"object\" then . else error(\"not an object\") end", json});
    // A non-zero status means some line failed, so nothing is read.
    if (parsed.exitCode != 0)
        return {.error = "jq: " + QString::fromUtf8(parsed.err)};
    Reading reading;
    const QList<QByteArray> lines = parsed.out.split('\n');
    // Both sides are split on '\n', so a trailing newline adds one empty piece to each: "a\nb\n"
    // gives 3, as two compact objects do.
    if (lines.size() != readAll(json).split('\n').size())
        reading.error = "jq read another number of lines";
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString port = o.value("port").toString();
        // A line with "line" names a step, "UNIT1:2 getId"; without it the point is the port and
        // its step, as for a port that would not open.
        const QString point = o.contains("line") ? QStringLiteral("%1:%2 %3")
                                                       .arg(port)
                                                       .arg(o.value("line").toInt())
                                                       .arg(o.value("step").toString())
                                                 : port + ' ' + o.value("step").toString();
        reading.points.append((o.value("ok").toBool() ? "ok " : "not ok ") + point);
        // Only these four keys are carried over; other fields of a line are not compared.
        for (const QString key : {"answer", "expected", "note", "error"})
            if (o.contains(key))
                reading.values.insert(point + '/' + key, o.value(key).toString());
    }
    return reading;
}

// The row titles use the first name; the list's order is the order of the rows.
const QList<QPair<const char *, Reader>> &readers()
{
    static const QList<QPair<const char *, Reader>> all{{"prove", Reader::Prove},
                                                        {"tap-parser --strict", Reader::TapParser},
                                                        {"junitparser", Reader::JUnitParser},
                                                        {"jq", Reader::Jq}};
    return all;
}

} // namespace

// QTest needs both as metatypes to hold them in data columns and to fetch them.
Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(Run)

class ReportsTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readersTakeEveryRun_data();
    void readersTakeEveryRun();
    void everyControlCharacterReadsBack_data();
    void everyControlCharacterReadsBack();
    void junitReplacesOnlyRegularFiles_data();
    void junitReplacesOnlyRegularFiles();
    void terminalShowsNoDeviceControl();

private:
    // Adds a reader column and one row per reader, titled with what and the reader's name.
    static void addReaderRows(const char *what);
    // Checks one reader's reading of a report against the expected points, bail-out and values.
    void read(Reader reader, const QString &tap, const QString &xml, const QString &json,
              const QStringList &points, bool interrupted, const QList<Value> &values);
    QStringList portArgs(const QStringList &ports) const;

    QMap<Reader, QString> missing_; // why a reader cannot be used
};

// Probes each reader once; a missing one gets a reason in missing_ and its rows are skipped rather
// than failed.
void ReportsTest::initTestCase()
{
    // A program works if it ends normally with status 0.
    const auto works = [](const QString &program, const QStringList &args) {
        return runCommand(program, args).exitCode == 0;
    };
    // The check loads TAP::Parser and JSON::PP into perl, and prove must also be on PATH.
    if (!works("perl", {"-MTAP::Parser", "-MJSON::PP", "-e", "1"}) ||
        QStandardPaths::findExecutable("prove").isEmpty())
        missing_[Reader::Prove] = "no prove with TAP::Parser and JSON::PP (perl)";
    if (!QFile::exists(ZENTU_TAP_PARSER) || QStandardPaths::findExecutable("node").isEmpty())
        missing_[Reader::TapParser] = "no tap-parser (scripts/tap-parser.sh) or no node";
    if (!works(ZENTU_DEBIAN_PYTHON, {"-c", "import junitparser"}))
        missing_[Reader::JUnitParser] = "no python3-junitparser";
    if (QStandardPaths::findExecutable("jq").isEmpty())
        missing_[Reader::Jq] = "no jq";
}

// Each test function gets a station from setUpStation, and the test stops at once if it fails.
void ReportsTest::init()
{
    QVERIFY(setUpStation());
}

void ReportsTest::cleanup()
{
    tearDownStation();
}

// "{absent}" becomes the path "absent" under work_, which nothing in this file creates, so the
// runner is given a port it cannot open.
QStringList ReportsTest::portArgs(const QStringList &ports) const
{
    QStringList args;
    for (const QString &port : ports)
        args << "--port" << (port == "{absent}" ? work_->filePath("absent") : port);
    return args;
}

void ReportsTest::addReaderRows(const char *what)
{
    QTest::addColumn<Reader>("reader");
    for (const auto &[name, reader] : readers())
        QTest::addRow("%s, read by %s", what, name) << reader;
}

// Reads the report that reader takes and compares what it read with what ran.
void ReportsTest::read(Reader reader, const QString &tap, const QString &xml, const QString &json,
                       const QStringList &points, bool interrupted, const QList<Value> &values)
{
    // jq takes the JSON lines, junitparser the XML, and both TAP readers the TAP.
    const QString report = reader == Reader::Jq ? json : reader == Reader::JUnitParser ? xml : tap;
    // Raw controls are checked before any reader runs, so a report that a reader would accept
    // still fails if it carries them.
    const QString raw = rawControl(readAll(report));
    QVERIFY2(raw.isEmpty(), qPrintable(raw));

    Reading reading;
    switch (reader) {
    case Reader::Prove:
        reading = readWithProve(tap);
        break;
    case Reader::TapParser:
        reading = readWithTapParser(tap);
        break;
    case Reader::JUnitParser:
        reading = readWithJUnitParser(xml);
        break;
    case Reader::Jq:
        reading = readWithJq(json);
        break;
    }
    // Any complaint from the reader, or from the checks on it, fails the row before points are
    // compared.
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    // JUnit's case names show a step's backslash doubled.
    const auto asNamed = [reader](QString point) {
        // "UNIT1:1 testCom a\b#c" is expected as "UNIT1:1 testCom a\\b#c" from junitparser and
        // unchanged from the others.
        return reader == Reader::JUnitParser ? point.replace("\\", "\\\\") : point;
    };
    QStringList expected;
    for (const QString &point : points)
        expected.append(asNamed(point));
    // Points from several ports arrive in no fixed order, so both lists are sorted first.
    expected.sort();
    reading.points.sort();
    QCOMPARE(reading.points, expected);
    // Only TAP has a bail-out; JUnit and JSON readings leave bailedOut false and are not checked.
    if (reader == Reader::Prove || reader == Reader::TapParser)
        QCOMPARE(reading.bailedOut, interrupted);
    for (const Value &v : values) {
        const QString key = asNamed(v.point) + '/' + v.key;
        QVERIFY2(reading.values.contains(key), qPrintable("nothing read as " + key));
        // The key must be present first, so a missing value fails with its name instead of
        // comparing as empty.
        QCOMPARE(reading.values.value(key), reader == Reader::JUnitParser ? v.shown : v.text);
    }
}

void ReportsTest::readersTakeEveryRun_data()
{
    // Every run below is crossed with every reader, giving one row per pair.
    QTest::addColumn<Run>("run");
    QTest::addColumn<Reader>("reader");

    // What zentu-sim sends is what the library hands over, its C0 controls dropped.
    const QString firstEvent = QStringLiteral(u"A[31mB\u0081\u008D\u008F\u0090\u009DCç\"\\<&>#");
    // As in firstEvent, the ESC and DEL of the sent text are gone and the C1 bytes stay.
    const QString secondEvent = QStringLiteral(u"D\u0090q\u009D8;;x\u0081");
    // Each run names the ports, the script, any simulator commands, and the exit code, points and
    // values it must give.
    const QList<QPair<const char *, Run>> runs{
        {"every step passes on two ports",
         {.ports = {"UNIT1", "UNIT2"},
          .script = "getId == 001\nsetRXLevel 5\nsleep 50\n",
          .points = {"ok UNIT1:1 getId == 001", "ok UNIT1:2 setRXLevel 5", "ok UNIT1:3 sleep 50",
                     "ok UNIT2:1 getId == 001", "ok UNIT2:2 setRXLevel 5", "ok UNIT2:3 sleep 50"}}},
        {"one step fails",
         {.ports = {"UNIT1"},
          .script = "getId\ngetVersionInfo == 9.9\ntestCom AT#1 == ERRO\n",
          .exitCode = 1,
          .points = {"ok UNIT1:1 getId", "not ok UNIT1:2 getVersionInfo == 9.9",
                     "ok UNIT1:3 testCom AT#1 == ERRO"},
          .values = {{"UNIT1:2 getVersionInfo == 9.9", "answer", "2.1.0", "2.1.0"},
                     {"UNIT1:2 getVersionInfo == 9.9", "expected", "== 9.9", "== 9.9"}}}},
        {"a muted device: errors, not failures",
         {.ports = {"UNIT1"},
          .script = "getId\n!setRXLevel 9\n",
          .before = "mute on",
          .exitCode = 1,
          .points = {"not ok UNIT1:1 getId", "not ok UNIT1:2 !setRXLevel 9"},
          .values = {{"UNIT1:1 getId", "note", "no answer", "no answer"},
                     {"UNIT1:2 !setRXLevel 9", "note", "no answer", "no answer"}}}},
        {"an unopenable port beside a good one",
         {.ports = {"{absent}", "UNIT1"},
          .script = "getId\n",
          .exitCode = 3,
          .points = {"not ok {absent} openCom", "ok UNIT1:1 getId"},
          .values = {{"{absent} openCom", "error", "Ausente (no such port)",
                      "Ausente (no such port)"}}}},
        {"an interrupted run",
         {.ports = {"UNIT1"},
          .script = "getId\nsleep 30000\n",
          .during = "interrupt",
          .exitCode = 130,
          .points = {"ok UNIT1:1 getId"},
          .interrupted = true}},
        {"device text with control and 8-bit bytes",
         {.ports = {"UNIT1"},
          .script = "getId\n!waitEvent 5000\n!waitEvent 5000\n",
          .during = "send !A\\x1b[31mB\\x81\\x8d\\x8f\\x90\\x9d\\x07C\\xe7\"\\\\<&>#\\x7f\\r\\n"
                    "!D\\x90q\\x9d8;;x\\x81\\r\\n",
          .exitCode = 1,
          .points = {"ok UNIT1:1 getId", "not ok UNIT1:2 !waitEvent 5000",
                     "not ok UNIT1:3 !waitEvent 5000"},
          .values = {{"UNIT1:2 !waitEvent 5000", "answer", firstEvent,
                      "A[31mB\\x81\\x8D\\x8F\\x90\\x9DCç\"\\\\<&>#"},
                     {"UNIT1:3 !waitEvent 5000", "answer", secondEvent, "D\\x90q\\x9D8;;x\\x81"}}}},
    };
    // Row titles read "<run>, read by <reader>".
    for (const auto &[what, run] : runs)
        for (const auto &[name, reader] : readers())
            QTest::addRow("%s, read by %s", what, name) << run << reader;
}

void ReportsTest::readersTakeEveryRun()
{
    QFETCH(Run, run);
    QFETCH(Reader, reader);
    // A reader missing at initTestCase skips the row with the recorded reason.
    if (missing_.contains(reader))
        QSKIP(qPrintable(missing_.value(reader)));
    // A simulator is started for each port but the absent one, which must stay without a device.
    for (const QString &port : run.ports)
        if (port != "{absent}")
            startSim(port);

    // TAP and JUnit from one run; JSON lines take standard output in place of TAP.
    const bool json = reader == Reader::Jq;
    const QString xml = work_->filePath("report.xml");
    QStringList args = portArgs(run.ports);
    // With --json no XML is asked for; the script is written to a file whose path comes last.
    args << (json ? QStringList{"--json"} : QStringList{"--junit", xml}) << writeScript(run.script);
    // The command goes to the first simulator before the run begins, such as "mute on" so that no
    // step gets an answer.
    if (!run.before.isEmpty())
        QVERIFY(sims_.front()->command(run.before));
    QProcess runner;
    runner.setProcessEnvironment(environment());
    runner.start(ZENTU_RUN_PATH, args);
    QVERIFY(runner.waitForStarted(CallBoundMs));
    QByteArray out;
    if (!run.during.isEmpty()) {
        // The first point is out when the first JSON line ends, or when TAP shows "ok 1 - "; both
        // rows that use during pass their first point.
        const QByteArray firstPoint = json ? "\n" : "ok 1 - ";
        // Up to 10 s in total to see that point, read in waits of 100 ms.
        QDeadlineTimer deadline(10000);
        // A quiet spell is no end: a loaded machine can take longer than one wait.
        while (!out.contains(firstPoint) && !deadline.hasExpired()) {
            runner.waitForReadyRead(100);
            out += runner.readAllStandardOutput();
        }
        QVERIFY2(out.contains(firstPoint), out);
        // SIGINT goes to zentu-run once a point is out; that row expects status 130 and a
        // bail-out.
        if (run.during == "interrupt")
            QCOMPARE(::kill(pid_t(runner.processId()), SIGINT), 0);
        else
            QVERIFY(sims_.front()->command(run.during));
    }
    // Output read while waiting is already in out; the rest is appended, so the saved stream holds
    // all standard output.
    QVERIFY(runner.waitForFinished(60000));
    out += runner.readAllStandardOutput();
    QCOMPARE(runner.exitCode(), run.exitCode);
    const QString stream = work_->filePath(json ? "report.json" : "report.tap");
    QFile file(stream);
    // The stream is saved as a file because every reader takes a path.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(out) == out.size());
    file.close();

    const QString absent = work_->filePath("absent");
    QStringList points = run.points;
    // The expected texts get the real path in place of "{absent}", the path the runner was given
    // for that port.
    points.replaceInStrings("{absent}", absent);
    QList<Value> values = run.values;
    for (Value &v : values)
        v.point.replace("{absent}", absent);
    // The one stream is passed as both TAP and JSON; read() takes the one its reader needs.
    read(reader, stream, xml, stream, points, run.interrupted, values);
}

void ReportsTest::everyControlCharacterReadsBack_data()
{
    addReaderRows("every control character");
}

// Another library of the interface may hand over any byte but NUL, C0 controls included.
void ReportsTest::everyControlCharacterReadsBack()
{
    QFETCH(Reader, reader);
    if (missing_.contains(reader))
        QSKIP(qPrintable(missing_.value(reader)));
    QString controls, shown;
    // c runs 1..0x1F, then jumps from 0x1F to 0x7F and on to 0x9F: 31 + 33 = 64 characters, with
    // no NUL and no printable ASCII.
    for (char16_t c = 1; c <= 0x9f; c = c == 0x1f ? 0x7f : c + 1) {
        controls += QChar(c);
        // Tab, LF and CR show as \t, \n and \r; every other character as \x and two upper-case hex
        // digits, so 0x1B shows as \x1B.
        shown += c == '\t'   ? QStringLiteral("\\t")
                 : c == '\n' ? QStringLiteral("\\n")
                 : c == '\r' ? QStringLiteral("\\r")
                             : QString::asprintf("\\x%02X", uint(c));
    }
    // The reporters are driven directly, without a runner, so any character can reach them.
    StepRecord step;
    step.port = "P";
    step.line = 1;
    // A backslash and '#' in the step text, characters that TAP escapes in a description.
    step.step = "testCom a\\b#c";
    step.expected = "== a\\b#c";
    step.answer = controls + QStringLiteral(u"\"\\<&>#ç");

    const QString tap = work_->filePath("report.tap");
    const QString json = work_->filePath("report.json");
    const QString xml = work_->filePath("report.xml");
    // TAP and JSON are written to FILE streams the test opens; JUnit gets a path and the ports P
    // and Q.
    std::FILE *tapFile = std::fopen(QFile::encodeName(tap), "w");
    std::FILE *jsonFile = std::fopen(QFile::encodeName(json), "w");
    QVERIFY(tapFile && jsonFile);
    // The three reporters are added to one Listeners and receive its step, portFailed and finished
    // calls.
    Listeners reporters;
    reporters.add(std::make_unique<TapReporter>(tapFile));
    reporters.add(std::make_unique<JsonReporter>(jsonFile));
    reporters.add(std::make_unique<JUnitReporter>(xml, QStringList{"P", "Q"}));
    reporters.step(step);
    reporters.portFailed("Q", "openCom", "no" + controls);
    reporters.finished(false);
    // Both streams are closed before any reader runs.
    std::fclose(tapFile);
    std::fclose(jsonFile);

    // Both points are not ok; JUnit's view doubles the backslashes and escapes each control, as
    // shown spells out.
    read(reader, tap, xml, json, {"not ok P:1 testCom a\\b#c", "not ok Q openCom"}, false,
         {{"P:1 testCom a\\b#c", "answer", step.answer, shown + QStringLiteral(u"\"\\\\<&>#ç")},
          {"P:1 testCom a\\b#c", "expected", step.expected, "== a\\\\b#c"},
          {"Q openCom", "error", "no" + controls, "no" + shown}});
}

// Four kinds of path given to --junit; the test checks what each holds after one run.
void ReportsTest::junitReplacesOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("a new file") << "new";
    QTest::addRow("a regular file is replaced whole") << "regular";
    QTest::addRow("a FIFO read by a consumer stays a FIFO") << "fifo";
    QTest::addRow("a terminal device is written in place") << "terminal";
}

void ReportsTest::junitReplacesOnlyRegularFiles()
{
    // The run and its checks differ only by the kind fetched here.
    QFETCH(QString, kind);
    startSim("UNIT1");
    QString path = work_->filePath("report.xml");
    const QString link = work_->filePath("report.old");
    QProcess consumer;
    int master = -1, slave = -1;
    // The old report gets a second hard link, report.old, so the old inode can still be read after
    // the run.
    if (kind == "regular") {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        QCOMPARE(::link(QFile::encodeName(path), QFile::encodeName(link)), 0);
    } else if (kind == "fifo") {
        // A reader must be there: opening a FIFO for writing blocks until one opens it for
        // reading.
        QCOMPARE(::mkfifo(QFile::encodeName(path), 0600), 0);
        consumer.start("cat", {path});
        QVERIFY(consumer.waitForStarted(CallBoundMs));
    } else if (kind == "terminal") {
        // The pty is set raw so its line discipline does not change the bytes, such as LF into CR
        // LF, before they are read from master.
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios raw;
        QCOMPARE(::tcgetattr(slave, &raw), 0);
        ::cfmakeraw(&raw);
        QCOMPARE(::tcsetattr(slave, TCSANOW, &raw), 0);
        // The report path becomes the name of the pty's slave device.
        path = QString::fromLocal8Bit(::ttyname(slave));
    }
    // For a new file this stat fails and before stays zeroed; only the regular row uses it.
    struct stat before = {};
    ::stat(QFile::encodeName(path), &before);

    QProcess runner;
    runner.setProcessEnvironment(environment());
    runner.start(ZENTU_RUN_PATH, {"--port", "UNIT1", "--junit", path, writeScript("getId\n")});
    QVERIFY(runner.waitForFinished(60000));
    QCOMPARE(runner.exitCode(), 0);

    QByteArray written;
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(path), &after), 0);
    // A FIFO must remain one, and what the reader got through it is taken as the report.
    if (kind == "fifo") {
        QVERIFY2(S_ISFIFO(after.st_mode), "the FIFO was replaced");
        QVERIFY(consumer.waitForFinished(CallBoundMs));
        written = consumer.readAllStandardOutput();
    } else if (kind == "terminal") {
        QVERIFY(S_ISCHR(after.st_mode));
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            written.append(buffer, n);
        ::close(slave);
        ::close(master);
    } else {
        // A new or replaced report must be a regular file.
        QVERIFY(S_ISREG(after.st_mode));
        written = readAll(path);
    }
    // A regular file must get a new inode, while report.old still holds "old".
    if (kind == "regular") {
        // Renamed into place: what held the old report still holds it.
        QVERIFY(after.st_ino != before.st_ino);
        QCOMPARE(readAll(link), "old");
    }
    // A whole document, with exactly one test case for the single getId step.
    QVERIFY2(written.startsWith("<?xml") && written.trimmed().endsWith("</testsuites>"), written);
    QCOMPARE(written.count("<testcase "), 1);
}

// Runs zentu-run with its standard output on a pty, so its terminal output is checked.
void ReportsTest::terminalShowsNoDeviceControl()
{
    startSim("UNIT1");
    // An 80 x 24 terminal gives the runner a width to keep within.
    winsize size = {};
    size.ws_col = 80;
    size.ws_row = 24;
    int master = -1, slave = -1;
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    QProcess runner;
    runner.setProcessEnvironment(environment());
    // Only standard output goes to the pty; the other streams stay with QProcess.
    runner.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    // Wider than the terminal, and with what QString::arg would take for a placeholder.
    const QByteArray longStep = "testCom 50%4 " + QByteArray(90, 'x') + " == OK\n";
    runner.start(ZENTU_RUN_PATH,
                 {"--port", "UNIT1", writeScript("getId\n!waitEvent 5000\n" + longStep)});
    QVERIFY(runner.waitForStarted(CallBoundMs));
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray screen;
    char buffer[4096];
    QDeadlineTimer deadline(10000);
    // The device's event is sent only once "1 step," is on screen.
    while (!screen.contains("1 step,") && !deadline.hasExpired()) {
        // Waiting for the finish is used as a pause of up to 20 ms between reads.
        runner.waitForFinished(20);
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            screen.append(buffer, n);
    }
    QVERIFY2(screen.contains("1 step,"), screen);
    // The sent text holds an ESC ] title sequence with BEL, and C1 bytes, which a terminal acts on
    // if they reach it raw.
    QVERIFY(sims_.front()->command("send !\\x1b]0;x\\x07\\x9d0;pwned\\x07\\x90q\\x81\\r\\n"));
    QVERIFY(runner.waitForFinished(60000));
    // Status 1, the status the earlier rows give when a step is not ok.
    QCOMPARE(runner.exitCode(), 1);
    // Reads what the runner wrote after the last read of the loop.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, n);
    ::close(slave);
    ::close(master);

    // The runner's own redraws, each line within the terminal's width.
    static const QRegularExpression redraw(
        QStringLiteral("\\x1b\\[\\d+A\\r\\x1b\\[2K([^\\x1b]*)\\x1b\\[\\d+B\\r"));
    QString text = QString::fromUtf8(screen);
    for (const QRegularExpressionMatch &m : redraw.globalMatch(text))
        QVERIFY2(m.captured(1).size() < 80, qPrintable(m.captured(1)));
    // Redraws become plain line ends and CRs are dropped, so any control left is one that came
    // from the device.
    text.replace(redraw, QStringLiteral("\n"));
    text.remove('\r');
    const QString raw = rawControl(text.toUtf8());
    QVERIFY2(raw.isEmpty(), qPrintable(raw + "\n" + text));
    // ESC and BEL are gone, and the C1 bytes show as \xNN inside quotes.
    QVERIFY2(text.contains("']0;x\\x9D0;pwned\\x90q\\x81'"), qPrintable(text));
    // The "%4" reaches the screen as written, not replaced like a placeholder.
    QVERIFY2(text.contains("testCom 50%4 xxx"), qPrintable(text));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(ReportsTest)
#include "tst_reports.moc"
