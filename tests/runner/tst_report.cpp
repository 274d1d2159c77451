// zentu-run report --html: a small fixture of records whose figures are
// worked out by hand, written to a real SQLite file and to a real PostgreSQL
// server, read back from the page's tables; and the page opened in headless
// Chromium, which must fetch nothing and log nothing.
#include "PgServer.h"
#include "RunnerTesting.h"
#include "records/Central.h"
#include "records/Results.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QXmlStreamReader>

#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Text from the records that must come out as text, never as markup.
const QString Hostile = QStringLiteral("<script>alert(1)</script>&");

// A fixture's run of seconds, started at minute past nine on 2026-12-14.
UnitRun fixtureRun(const QString &serial, int minute, int seconds, const QList<FixtureStep> &steps)
{
    // unitRun builds the run from the serial, a start stamp and the steps. The minute is padded to
    // two digits, so minute 7 reads "09:07" and sorts with the rest.
    UnitRun run = unitRun(
        serial, QStringLiteral("2026-12-14T09:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')),
        steps);
    // The end is the start plus the given seconds. Every fixture run here passes 10, and the
    // test-time figures depend on it.
    run.endedAt = run.startedAt.addSecs(seconds);
    return run;
}

// Twelve runs of ten units, each of ten seconds. SN-1 and SN-2 are tested
// again; SN-2, SN-3 and SN-4 never pass. Line 3 measures 5.3, 5.5, 5.7, 5.5,
// 5.5 in 4..6: mean 5.5, s = sqrt(0.08 / 4) = 0.1414, Cp = 2 / 6s = 2.36,
// Cpk = (6 - 5.5) / 3s = 1.18. Line 4 measures eight 5s and 9.6, 9.8, 10,
// 10.4 in 0..10: four of twelve within a tenth of the tolerance of 10, so it
// clusters at the high limit. Lines 5 and 6 fail twice each (a tie, by
// line), lines 4 and 7 once each (another). Line 8 measures 1 three times
// in 1..1: no spread, so no Cp or Cpk.
QList<UnitRun> fixtureRuns()
{
    // Step 3 with limits 4 and 6 and unit dB. Only the answer changes from run to run, so every
    // value is measured against the same limits.
    const auto rx = [](const char *value) {
        return FixtureStep{
            3, "getRXLevel in 4..6 dB", value, StepOutcome::Pass, {}, 1, {}, "4", "6", "dB"};
    };
    // Step 4 with limits 0 and 10 and no unit. It passes unless the caller says otherwise, which
    // is why the run answering 10.4 passes Fail.
    const auto tx = [](const char *value, StepOutcome outcome = StepOutcome::Pass) {
        return FixtureStep{4, "getTXLevel in 0..10", value, outcome, {}, 1, {}, "0", "10"};
    };
    // Steps 5 to 7 carry no limits, so they add no measurements. Passing runs copy them unchanged.
    const FixtureStep id{5, "getId == 001", "001", StepOutcome::Pass};
    const FixtureStep version{6, "getVersionInfo >= 2.1.0", "2.1.0", StepOutcome::Pass};
    const FixtureStep ping{7, "ping", "true", StepOutcome::Pass};
    // Step 8's low and high limits are equal, which is what leaves it with no spread.
    const FixtureStep mode{8, "getRXMode in 1..1", "1", StepOutcome::Pass, {}, 1, {}, "1", "1"};
    // Takes the step by value, so the shared passing step stays untouched while the copy gets its
    // own answer, outcome and note.
    const auto failed = [](FixtureStep s, const QString &answer,
                           StepOutcome outcome = StepOutcome::Fail, const QString &note = {}) {
        s.answer = answer;
        s.outcome = outcome;
        s.note = note;
        return s;
    };
    // Seven runs at minutes 0 to 6. Step 3 appears only in SN-1 to SN-5 (five values) and step 8
    // only in SN-1 to SN-3 (three values). SN-4 stops after step 7 with an error, and SN-2's wrong
    // id answer is the hostile text.
    QList<UnitRun> runs{
        fixtureRun("SN-1", 0, 10, {rx("5.3"), tx("5"), failed(id, "002"), version, ping, mode}),
        fixtureRun("SN-2", 1, 10,
                   {rx("5.5"), tx("5"), failed(id, Hostile), failed(version, "2.0.9"), ping, mode}),
        fixtureRun("SN-3", 2, 10,
                   {rx("5.7"), tx("10.4", StepOutcome::Fail), id, version, ping, mode}),
        fixtureRun("SN-4", 3, 10,
                   {rx("5.5"), tx("5"), id, version,
                    failed(ping, "false", StepOutcome::Error, "no answer")}),
        fixtureRun("SN-5", 4, 10, {rx("5.5"), tx("9.6"), id, version, ping}),
        fixtureRun("SN-6", 5, 10, {tx("9.8"), id, version, ping}),
        fixtureRun("SN-7", 6, 10, {tx("10"), id, version, ping}),
    };
    // runs.size() is 7, 8 and 9 here, so SN-8 to SN-10 start at minutes 14, 15 and 16: after the
    // first seven runs and before the retests.
    for (const char *serial : {"SN-8", "SN-9", "SN-10"})
        runs.append(fixtureRun(serial, 7 + int(runs.size()), 10, {tx("5"), id, version, ping}));
    // The retests come last, at minutes 20 and 21. SN-1 now passes; SN-2 fails step 6 again, which
    // keeps it among the units that never pass.
    runs.append(fixtureRun("SN-1", 20, 10, {tx("5"), id, version, ping}));
    runs.append(fixtureRun("SN-2", 21, 10, {tx("5"), id, failed(version, "2.0.9"), ping}));
    return runs;
}

// Every table of the page by its id, as rows of cell texts; the page must
// be well-formed XML too.
QMap<QString, QList<QStringList>> pageTables(const QByteArray &html, QString &error)
{
    QMap<QString, QList<QStringList>> tables;
    // Parsing as XML rather than HTML turns any unclosed or stray tag into an error instead of
    // forgiving it.
    QXmlStreamReader xml(html);
    // Holds the id of the table last opened; rows and cells go under it until the next table
    // starts.
    QString table;
    while (!xml.atEnd()) {
        xml.readNext();
        // A row opens a new list under the current table, and each th or td adds its text with the
        // text of nested elements joined in, so a cell reads as it shows. A script element
        // anywhere sets the error, which is how hostile answers are checked to have come out as
        // text.
        if (xml.isStartElement() && xml.name() == u"table")
            table = xml.attributes().value("id").toString();
        else if (xml.isStartElement() && xml.name() == u"tr")
            tables[table].append(QStringList());
        else if (xml.isStartElement() && (xml.name() == u"td" || xml.name() == u"th"))
            tables[table].back().append(
                xml.readElementText(QXmlStreamReader::IncludeChildElements));
        else if (xml.isStartElement() && xml.name() == u"script")
            error = QStringLiteral("a script element");
    }
    // A parse error overrides a script error and names the line where parsing stopped. The error
    // is only ever set here, never cleared, so callers pass it in empty.
    if (xml.hasError())
        error = xml.errorString() + QStringLiteral(" at line ") + QString::number(xml.lineNumber());
    return tables;
}

// Each chart of the page, by its figure's id, as the SVG document it holds.
QMap<QString, QByteArray> pageCharts(const QByteArray &html)
{
    // The pattern needs the figure and its img adjacent, with src first and no extra spacing. A
    // chart laid out any other way is not found.
    static const QRegularExpression chart(QStringLiteral(
        "<figure id=\"([^\"]+)\"><img src=\"data:image/svg\\+xml;base64,([^\"]+)\""));
    QMap<QString, QByteArray> charts;
    // The second group is base64 and is decoded to the SVG bytes. If a figure id repeats, the last
    // one is kept.
    for (const QRegularExpressionMatch &m : chart.globalMatch(QString::fromUtf8(html)))
        charts.insert(m.captured(1), QByteArray::fromBase64(m.captured(2).toLatin1()));
    return charts;
}

// Keeps the rows that have a cell equal to the given text. A cell that merely contains it does not
// count, so "SN-1" does not pick up "SN-10".
QList<QStringList> rowsWith(const QList<QStringList> &table, const QString &cell)
{
    QList<QStringList> found;
    for (const QStringList &row : table)
        if (row.contains(cell))
            found.append(row);
    return found;
}

// What a reader sees: the page's text, its charts' and their alternatives, tags left
// out.
QString seenText(const QByteArray &html)
{
    QString text = QString::fromUtf8(html);
    // Decoded SVGs are appended so that their titles and axis labels, hidden inside data URLs,
    // count as seen text.
    for (const QByteArray &svg : pageCharts(html))
        text += QString::fromUtf8(svg);
    // A chart's alternative text is what a screen reader says.
    static const QRegularExpression alt(QStringLiteral("alt=\"([^\"]*)\""));
    // Alternatives are gathered from the page and the appended charts together. Matching runs over
    // a copy of the text taken before anything is appended, so added alternatives are not scanned
    // again.
    for (const QRegularExpressionMatch &m : alt.globalMatch(QString(text)))
        text += u' ' + m.captured(1);
    // Every tag, attributes and all, becomes a space, so a caption split by markup still reads as
    // words. Entities stay as written.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    return text.replace(tag, QStringLiteral(" "));
}

// Captions of every part of the page, chart titles and axes among them.
const QStringList EnglishCaptions{"Zentu records report",
                                  "Runs counted",
                                  "Yield per station and script",
                                  "First-pass yield",
                                  "The chart as a table",
                                  "The steps that do not pass",
                                  "Pareto of the steps",
                                  "Cumulative share",
                                  "Step, most first",
                                  "Answers seen",
                                  "Measurements against",
                                  "Standard deviation",
                                  "Histogram of the",
                                  "Low limit",
                                  "Count per bin",
                                  "Test time per unit",
                                  "Units that never",
                                  "What the figures are",
                                  "beside it",
                                  "Day (UTC)",
                                  "on a device only"};
// The same captions in Portuguese. languages() requires every one of them in a Portuguese page and
// none in an English page, and the English list the other way round, so partial phrases are
// enough.
const QStringList PortugueseCaptions{"Relatório dos registros Zentu",
                                     "Execuções contadas",
                                     "Rendimento por estação e roteiro",
                                     "Rendimento de primeira passagem",
                                     "O gráfico como tabela",
                                     "Os passos que não passam",
                                     "Pareto dos passos",
                                     "Parcela acumulada",
                                     "Passo, o mais frequente",
                                     "Respostas vistas",
                                     "Medições diante",
                                     "Desvio padrão",
                                     "Histograma d",
                                     "Limite inferior",
                                     "Contagem por classe",
                                     "Tempo de teste por unidade",
                                     "Unidades que nunca",
                                     "O que são os números",
                                     "está ao lado",
                                     "Dia (UTC)",
                                     "somente em dispositivo"};

} // namespace

// Runs zentu-run's report command as a child process against fixture databases in one temporary
// directory, and checks the page it writes. initTestCase fills the shared SQLite file that most
// tests read; other tests build their own database files beside it.
class TestReport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // Path of the shared fixture database, set in initTestCase before any test uses it.
    QString db_;

    // Runs "zentu-run report" with the given arguments and returns its exit code. It returns -1
    // when the command does not finish within 60 seconds or does not exit normally. Standard error
    // and output are read only after it ends. If inChild is set, it runs in the child before the
    // program starts.
    int report(const QStringList &args, QByteArray *err = nullptr, QByteArray *out = nullptr,
               const std::function<void()> &inChild = {},
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProgram(ZENTU_RUN_PATH);
        p.setArguments(QStringList{"report"} + args);
        if (inChild)
            p.setChildProcessModifier(inChild);
        p.start();
        if (!p.waitForFinished(60000))
            return -1;
        if (err)
            *err = p.readAllStandardError();
        if (out)
            *out = p.readAllStandardOutput();
        // A crash gives -1 rather than an exit code, so it can never pass for the 0 or 2 the tests
        // expect.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Writes the page to report.html in the temporary directory and returns its bytes. Returns an
    // empty array if the command failed or the file cannot be read.
    QByteArray page(const QStringList &args)
    {
        const QString out = dir_.filePath(QStringLiteral("report.html"));
        // Removing the last page first means a failed run cannot hand back a page left by an
        // earlier test.
        QFile::remove(out);
        QByteArray err;
        const int code = report(QStringList{"--html", out} + args, &err);
        // The exit code and standard error are logged here, since callers only see an empty page.
        if (code != 0)
            qWarning() << "zentu-run report:" << code << err;
        QFile file(out);
        return code == 0 && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        db_ = dir_.filePath(QStringLiteral("records.db"));
        ResultsDatabase db;
        // Opening must return an empty message, and so must every write below.
        QCOMPARE(db.open(db_), QString());
        // One station for all twelve runs, so the yield table has a single row, for ST1 and
        // check.zs.
        const Station station{"ST1", "ana", "check.zs", QString(64, u'a'), "1.0", "1.2.0"};
        for (const UnitRun &run : fixtureRuns())
            QCOMPARE(db.write(station, run), QString());
    }

    // Checks each table against figures worked out from the fixture. value(1) is the first row
    // under the header.
    void figuresByHand()
    {
        QString error;
        const auto tables = pageTables(page({"--db", db_}), error);
        // An empty error means the page parsed as XML and held no script element. In the yield row
        // below, 12 runs over 10 units give 1.20 per unit: 7 runs pass (SN-5 to SN-10 and SN-1's
        // retest), 4 fail (SN-1, SN-2 twice, SN-3) and 1 ends in error (SN-4).
        QCOMPARE(error, QString());

        // Ten units: six passed at first, SN-1 at its second run.
        QCOMPARE(tables.value("yield-table").value(1),
                 (QStringList{"ST1", "check.zs", "10", "60.0 %", "70.0 %", "1.20", "12", "7", "4",
                              "1", "0", "0"}));
        // All twelve runs fall on one day, so that day's row repeats the ten units and six
        // first-pass units: 6 / 10 is 60.0 %.
        QCOMPARE(tables.value("yield-by-day").value(1),
                 (QStringList{"2026-12-14", "ST1", "check.zs", "10", "6", "60.0 %"}));

        const auto measurements = tables.value("measurement-table");
        QCOMPARE(measurements.size(), 4); // the header and three steps
        // Header cells 5 to 14, from the count of values to where the values cluster.
        QCOMPARE(measurements[0].mid(5, 10),
                 (QStringList{"n", "Mean", "Standard deviation", "Minimum", "Maximum", "Below low",
                              "Above high", "Cp", "Cpk", "Clusters at"}));
        // Step 3's row from its step number on. It has five values, since only SN-1 to SN-5 ran
        // step 3, and an empty last cell, as the values cluster at neither limit.
        QCOMPARE(measurements[1].mid(1, 14),
                 (QStringList{"3", "getRXLevel in 4..6 dB", "4..6", "dB", "5", "5.500", "0.141",
                              "5.300", "5.700", "0", "0", "2.36", "1.18", ""}));
        // Step 4's row: all twelve runs measured it. 10.4 is the one value above the high limit,
        // counted in cell 11.
        QCOMPARE(measurements[2].value(1), "4");
        QCOMPARE(measurements[2].mid(5, 1), QStringList{"12"});
        QCOMPARE(measurements[2].value(11), "1");
        QCOMPARE(measurements[2].value(14), "the high limit");
        // Step 8 has three values, all 1, from SN-1 to SN-3: mean 1, deviation 0, and dashes where
        // Cp and Cpk would divide by zero.
        QCOMPARE(measurements[3].mid(1, 14),
                 (QStringList{"8", "getRXMode in 1..1", "1..1", "", "3", "1.000", "0.000", "1.000",
                              "1.000", "0", "0", "—", "—", ""}));
        // Every value lands in a bin of a round width, the limits on edges:
        // 5.3, 5.5 and 5.7 in the bins they start; 10, the high limit, in
        // the bin up to it with the values that pass.
        int binned = 0;
        // Cell 2 of each bin row is its count, and the header row is skipped. The counts must add
        // back up to step 4's twelve values, so no value falls outside every bin.
        for (const QStringList &row : tables.value("measurement-2-bins").mid(1))
            binned += row.value(2).toInt();
        QCOMPARE(binned, 12);
        const auto rx = tables.value("measurement-1-bins");
        // The first bin starts at 3.5, below the low limit of 4, and is 0.1 wide.
        QCOMPARE(rx.value(1).mid(0, 2), (QStringList{"3.5", "3.6"}));
        // 5.5 appears three times, in SN-2, SN-4 and SN-5, so its bin counts 3.
        for (const QStringList &row :
             {QStringList{"5.3", "5.4", "1"}, QStringList{"5.5", "5.6", "3"},
              QStringList{"5.7", "5.8", "1"}})
            QVERIFY2(rx.contains(row), qPrintable(row.join(u' ')));
        const auto tx = tables.value("measurement-2-bins");
        // Bins of 0.5: 9.6, 9.8 and 10 share the bin ending at 10, 10.4 sits alone in the next
        // one, and the bins at -2.5 and 12.0 hold nothing.
        for (const QStringList &row :
             {QStringList{"-2.5", "-2.0", "0"}, QStringList{"9.5", "10.0", "3"},
              QStringList{"10.0", "10.5", "1"}, QStringList{"12.0", "12.5", "0"}})
            QVERIFY2(tx.contains(row), qPrintable(row.join(u' ')));

        const auto pareto = tables.value("pareto-table");
        // The header plus four failing steps.
        QCOMPARE(pareto.size(), 5);
        // There are six failures in all: steps 5 and 6 fail twice each, steps 4 and 7 once each.
        // The shares therefore run 2/6, 4/6, 5/6 and 6/6, and ties keep step order.
        const QList<std::pair<QString, QString>> order{
            {"5", "33.3 %"}, {"6", "66.7 %"}, {"4", "83.3 %"}, {"7", "100.0 %"}};
        for (qsizetype i = 0; i < order.size(); ++i) {
            QCOMPARE(pareto[i + 1].value(2), order[i].first);
            QCOMPARE(pareto[i + 1].value(8), order[i].second);
        }
        QCOMPARE(pareto[4].value(5), "1"); // line 7: an error, not a fail
        // SN-2's hostile answer appears quoted and counted, as text. Had it become markup,
        // pageTables would have reported a script element.
        QVERIFY2(pareto[1].value(11).contains(u'\'' + Hostile + QStringLiteral("' ×1")),
                 qPrintable(pareto[1].value(11)));
        // The note given with SN-4's error follows its answer in parentheses.
        QVERIFY(pareto[4].value(11).contains(QStringLiteral("'false' (no answer) ×1")));

        // Twelve runs of ten seconds make 120 seconds over ten units, 12.0 each. The shortest unit
        // total is 10 seconds; SN-1 and SN-2, run twice, total 20.
        QCOMPARE(tables.value("test-time-table").value(1),
                 (QStringList{"check.zs", "10", "12.0", "10.0", "20.0"}));

        const auto never = tables.value("never-passed-table");
        // The header plus SN-2, SN-3 and SN-4. SN-1 drops out through its passing retest.
        QCOMPARE(never.size(), 4);
        // SN-2 ran twice and its last outcome is a fail; SN-4's is an error.
        QCOMPARE(rowsWith(never, "SN-2").value(0).mid(1, 2), (QStringList{"check.zs", "2"}));
        QCOMPARE(rowsWith(never, "SN-2").value(0).value(4), "fail");
        QCOMPARE(rowsWith(never, "SN-4").value(0).value(4), "error");
        QVERIFY(rowsWith(never, "SN-1").isEmpty());
    }

    // Checks that filters narrow the records before any figure is worked out.
    void filters()
    {
        QString error;
        // SN-1 to SN-5's first runs only: line 4 has five values, and SN-1
        // has not passed yet.
        const auto tables =
            pageTables(page({"--db", db_, "--until", "2026-12-14T09:04:30"}), error);
        QCOMPARE(error, QString());
        // Step 4 counts five values (5, 5, 10.4, 5 and 9.6) rather than twelve.
        QCOMPARE(tables.value("measurement-table").value(2).value(5), "5");
        // The header plus SN-1 to SN-4. SN-5 passed, and SN-1's retest at minute 20 is past the
        // cut-off.
        QCOMPARE(tables.value("never-passed-table").size(), 5);
        // A station with no runs leaves no measurement table at all, rather than an empty one.
        const auto none = pageTables(page({"--db", db_, "--station", "ST9"}), error);
        QCOMPARE(error, QString());
        QVERIFY(!none.contains("measurement-table"));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::addRow("no --html") << QStringList{"--db", "DB"} << "--html FILE is required";
        QTest::addRow("empty --html") << QStringList{"--html", ""} << "--html needs a value";
        // missing.db does not exist, so there are no records to report.
        QTest::addRow("no records")
            << QStringList{"--html", "OUT", "--db", "missing.db"} << "no records yet";
        // A directory that does not exist makes the output path unwritable.
        QTest::addRow("unwritable") << QStringList{"--html", "/nonexistent/r.html", "--db", "DB"}
                                    << "cannot write /nonexistent/r.html";
    }

    // Every refusal must exit with 2, say why on standard error and leave no page behind.
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        // The patterns are anchored, so only an argument that is exactly DB, OUT or missing.db is
        // swapped for its path in the temporary directory. Every other argument passes through
        // unchanged.
        args.replaceInStrings(QRegularExpression("^DB$"), db_);
        args.replaceInStrings(QRegularExpression("^OUT$"), dir_.filePath("never.html"));
        args.replaceInStrings(QRegularExpression("^missing.db$"), dir_.filePath("missing.db"));
        QByteArray err;
        QCOMPARE(report(args, &err), 2);
        QVERIFY2(err.contains(said.toUtf8()), err.constData());
        // Only the no-records row names never.html; a refused report must not have created it.
        QVERIFY(!QFile::exists(dir_.filePath("never.html")));
    }

    // Two scripts failing the same line and step: a bar each, named apart.
    // The chart's axis keeps one of two names alike, and drew the second
    // bar past its end, under the axis's title.
    void paretoBarsNamedApart()
    {
        const QString file = dir_.filePath(QStringLiteral("two-scripts.db"));
        {
            // The database lives in the block, so it is destroyed before the report reads the
            // file.
            ResultsDatabase db;
            QCOMPARE(db.open(file), QString());
            // The same station, with the same step 5, named ping, failing under two scripts. The
            // serials SN-a.zs and SN-b.zs keep the units apart.
            for (const char *script : {"a.zs", "b.zs"}) {
                const Station station{"ST1", "ana", script, QString(64, u'a'), "1.0", "1.2.0"};
                QCOMPARE(db.write(station, fixtureRun(QStringLiteral("SN-") + script, 0, 10,
                                                      {{5, "ping", "false", StepOutcome::Fail}})),
                         QString());
            }
        }
        const QString out = dir_.filePath(QStringLiteral("two-scripts.html"));
        QCOMPARE(report({"--html", out, "--db", file}), 0);
        QFile page(out);
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray pareto = pageCharts(page.readAll()).value("chart-pareto");
        // The SVG must hold both labels as whole text nodes, each giving script, step and name, so
        // neither bar goes unnamed.
        for (const char *name : {">a.zs:5: ping<", ">b.zs:5: ping<"})
            QVERIFY2(pareto.contains(name), name);
    }

    // Names with markup in them leave every chart a well-formed SVG document.
    void chartsWellFormed()
    {
        const QString file = dir_.filePath(QStringLiteral("markup.db"));
        {
            ResultsDatabase db;
            QCOMPARE(db.open(file), QString());
            // Station, script, unit and a step name all carry <, > or &, which SVG text must
            // escape.
            const Station station{"ST<1>", "ana", "R&D <1>.zs", QString(64, u'a'), "1.0", "1.2.0"};
            const QList<FixtureStep> steps{{3,
                                            "getRXLevel in 4..6 <dB&>",
                                            "5.1",
                                            StepOutcome::Pass,
                                            {},
                                            1,
                                            {},
                                            "4",
                                            "6",
                                            "<dB&>"},
                                           {4, Hostile, "x", StepOutcome::Fail}};
            // Three runs with the same steps each time.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(
                    db.write(station, fixtureRun(QStringLiteral("SN-%1").arg(i), i, 10, steps)),
                    QString());
        }
        const QString out = dir_.filePath(QStringLiteral("markup.html"));
        QCOMPARE(report({"--html", out, "--db", file}), 0);
        QFile page(out);
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QMap<QString, QByteArray> charts = pageCharts(page.readAll());
        // QMap keeps its keys sorted. Step 4's answer x is no number, so only step 3 gets a
        // measurement chart.
        QCOMPARE(charts.keys(), (QStringList{"chart-measurement-1", "chart-pareto",
                                             "chart-test-time-1", "chart-yield-by-day"}));
        // Each SVG is read to its end. An unescaped name would stop the reader with an error, and
        // the last title found must not be empty.
        for (const auto &[id, svg] : charts.asKeyValueRange()) {
            QXmlStreamReader xml(svg);
            QString title;
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"title")
                    title = xml.readElementText();
            QVERIFY2(!xml.hasError(), qPrintable(id + QStringLiteral(": ") + xml.errorString()));
            QVERIFY2(!title.isEmpty(), qPrintable(id));
        }
    }

    // A FIFO, a descriptor or a device takes the page in place; a file the
    // page cannot be written to whole keeps what it held, and the status says so.
    void writtenWhere()
    {
        const QString fifo = dir_.filePath(QStringLiteral("page.fifo"));
        // mkfifo must succeed, with access for the owner only. The report then writes to a path
        // that already exists as a FIFO.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QByteArray read;
        // Opening a FIFO blocks until the other end opens, so the reader runs on its own thread.
        // Without it, the report's write end would wait for a reader that only starts after
        // report() returns.
        std::thread reader([&] {
            QFile f(fifo);
            if (f.open(QIODevice::ReadOnly))
                read = f.readAll();
        });
        QByteArray err;
        const int code = report({"--html", fifo, "--db", db_}, &err);
        // Joined before checking, so the page read is complete.
        reader.join();
        QCOMPARE(code, 0);
        QVERIFY(read.endsWith("</html>\n"));
        struct stat st;
        // The path is still a FIFO afterwards, so the page went through it rather than into a new
        // file put in its place.
        QVERIFY(::stat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));

        QByteArray out;
        // The page reaches the captured standard output whole, from doctype to closing tag.
        QCOMPARE(report({"--html", "/dev/stdout", "--db", db_}, &err, &out), 0);
        QVERIFY(out.startsWith("<!DOCTYPE html>") && out.endsWith("</html>\n"));

        // Writing to /dev/full fails for lack of space. The report must exit 2 and name the path
        // with the system's reason, and the device stays a character device.
        QCOMPARE(report({"--html", "/dev/full", "--db", db_}, &err), 2);
        QVERIFY2(err.contains("cannot write /dev/full: No space left on device"), err.constData());
        QVERIFY(::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));

        // A file-size limit well under the page's size.
        const QString kept = dir_.filePath(QStringLiteral("kept.html"));
        QFile before(kept);
        QVERIFY(before.open(QIODevice::WriteOnly) && before.write("before") == 6);
        before.close();
        // Runs in the child only, capping any file it writes at 32 KiB, soft and hard limits
        // alike, so the test process itself is not limited.
        const auto limited = [] {
            const rlimit limit{32 * 1024, 32 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        };
        QCOMPARE(report({"--html", kept, "--db", db_}, &err, nullptr, limited), 2);
        QVERIFY2(err.contains("File too large"), err.constData());
        QVERIFY(before.open(QIODevice::ReadOnly));
        // The old contents stay; the new page was not put in place.
        QCOMPARE(before.readAll(), "before");
        // No file whose name starts with kept.html is left besides the original, hidden ones
        // included, so nothing written on the way is left behind.
        QCOMPARE(QDir(dir_.path()).entryList({"kept.html*"}, QDir::Files | QDir::Hidden),
                 QStringList{"kept.html"});
    }

    // The same records on the server give the same tables.
    void fromTheServer()
    {
        PgServer server;
        // Skips when no server can be started, with PgServer's reason as the message.
        if (const QString why = server.startForReadingBack(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // libpq reads the password from the file named by PGPASSFILE. The variable is set in this
        // process, so every later child started with the system environment sees it too.
        qputenv("PGPASSFILE", server.writePassFile(dir_.path()).toLocal8Bit());
        ResultsDatabase local;
        QCOMPARE(local.open(db_), QString());
        // Copies every run from the shared SQLite file to the server; all twelve must go.
        const Forwarding sent = forwardRuns(server.uri(), local);
        QCOMPARE(sent.error, QString());
        QCOMPARE(sent.forwarded, 12);
        QString error;
        auto fromFile = pageTables(page({"--db", db_}), error);
        QCOMPARE(error, QString());
        auto fromServer = pageTables(page({"--db", server.uri()}), error);
        QCOMPARE(error, QString());
        // First the same table ids, then every table's rows cell for cell.
        QCOMPARE(fromServer.keys(), fromFile.keys());
        for (const QString &table : fromFile.keys())
            QCOMPARE(fromServer.value(table), fromFile.value(table));
    }

    // Values a store's own arithmetic gets wrong: a version limit that is no
    // number, a value whose square overflows, a spread too small for three
    // decimals. Both stores give the same page, and no spread reads as zero.
    void hostileValuesOnBothStores()
    {
        PgServer server;
        if (const QString why = server.startForReadingBack(); !why.isEmpty())
            QSKIP(qPrintable(why));
        qputenv("PGPASSFILE", server.writePassFile(dir_.path()).toLocal8Bit());
        const QString file = dir_.filePath(QStringLiteral("hostile.db"));
        ResultsDatabase local;
        QCOMPARE(local.open(file), QString());
        const Station station{"ST1", "ana", "check.zs", QString(64, u'a'), "1.0", "1.2.0"};
        const QString big = u'1' + QString(199, u'0'); // 1e199, as a device would answer it
        // Each pair holds one run's answers to step 3 and to step 5.
        const QList<std::pair<QString, QString>> answers{
            {"5", "1.0001"}, {"5.5", "1.0002"}, {big, "1.0003"}};
        for (qsizetype i = 0; i < answers.size(); ++i) {
            // Step 3 has limits 0 and 10, and the third run's 1e199 fails it. Step 4 has only the
            // version limit 2.1.0. Step 5's answers differ in the fourth decimal.
            const QList<FixtureStep> steps{
                {3,
                 "getRXLevel in 0..10",
                 answers[i].first,
                 i == 2 ? StepOutcome::Fail : StepOutcome::Pass,
                 {},
                 1,
                 {},
                 "0",
                 "10"},
                {4, "getVersionInfo >= 2.1.0", "2.1", StepOutcome::Pass, {}, 1, {}, "2.1.0"},
                {5,
                 "getRXMode in 0..2",
                 answers[i].second,
                 StepOutcome::Pass,
                 {},
                 1,
                 {},
                 "0",
                 "2"}};
            QCOMPARE(
                local.write(station, fixtureRun(QStringLiteral("SN-%1").arg(i), int(i), 10, steps)),
                QString());
        }
        const Forwarding sent = forwardRuns(server.uri(), local);
        QCOMPARE(sent.error, QString());
        // Three runs forwarded.
        QCOMPARE(sent.forwarded, 3);

        QString error;
        const auto fromFile = pageTables(page({"--db", file}), error);
        QCOMPARE(error, QString());
        const auto fromServer = pageTables(page({"--db", server.uri()}), error);
        QCOMPARE(error, QString());
        QCOMPARE(fromServer.keys(), fromFile.keys());
        for (const QString &table : fromFile.keys())
            QCOMPARE(fromServer.value(table), fromFile.value(table));

        const auto measurements = fromFile.value("measurement-table");
        // Step 3: the mean is (5 + 5.5 + 1e199) / 3 = 3.333e198. The square of 1e199, 1e398, is
        // past what a double holds, yet the deviation must come out finite: 1e199 / sqrt(3) =
        // 5.774e198.
        QCOMPARE(measurements.size(), 4);
        // n, mean, standard deviation, minimum, maximum.
        QCOMPARE(measurements[1].mid(5, 5),
                 (QStringList{"3", "3.333e+198", "5.774e+198", "5.000", "1e+199"}));
        // 1e199 is above the high limit of 10.
        QCOMPARE(measurements[1].value(11), "1"); // above high
        // A version is no number: no limit to count against.
        QCOMPARE(measurements[2].mid(5, 7),
                 (QStringList{"3", "2.100", "0.000", "2.100", "2.100", "0", "0"}));
        // Step 5's values 1.0001, 1.0002 and 1.0003 have a standard deviation of exactly 0.0001.
        // Three decimals would print that as 0.000, so more digits are shown.
        QCOMPARE(measurements[3].mid(5, 5),
                 (QStringList{"3", "1.000", "0.0001", "1.000", "1.000"}));
    }

    void languages_data()
    {
        QTest::addColumn<QStringList>("args");
        // A row naming LANG= sets LANG; any other value sets LC_ALL.
        QTest::addColumn<QString>("locale"); // LC_ALL, or LANG when LC_ALL is empty
        QTest::addColumn<bool>("portuguese");
        QTest::addRow("C locale") << QStringList{} << "C" << false;
        QTest::addRow("LANG pt_BR") << QStringList{} << "LANG=pt_BR.UTF-8" << true;
        // pt_PT still gives a Portuguese page, and languages() expects its lang attribute to be
        // pt-BR.
        QTest::addRow("LC_ALL pt_PT") << QStringList{} << "pt_PT.UTF-8" << true;
        // --lang outranks the locale, in either direction.
        QTest::addRow("--lang pt_BR beats C") << QStringList{"--lang", "pt_BR"} << "C" << true;
        QTest::addRow("--lang en beats pt_BR")
            << QStringList{"--lang", "en"} << "pt_BR.UTF-8" << false;
    }

    // Whole in one language, with the same figures in either.
    void languages()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, locale);
        QFETCH(bool, portuguese);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL and LC_MESSAGES are removed so the host's own settings cannot decide the language
        // before the row's variable is set.
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        if (locale.startsWith(u"LANG="))
            env.insert("LANG", locale.mid(5));
        else
            env.insert("LC_ALL", locale);
        const QString out = dir_.filePath(QStringLiteral("language.html"));
        QByteArray err;
        QCOMPARE(report(QStringList{"--html", out, "--db", db_} + args, &err, nullptr, {}, env), 0);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray html = file.readAll();
        QVERIFY(html.contains(portuguese ? "<html lang=\"pt-BR\">" : "<html lang=\"en\">"));
        const QString seen = seenText(html);
        // Every caption of the chosen language must be seen, and none of the other language, so a
        // page that mixes both fails.
        for (const QString &caption : portuguese ? PortugueseCaptions : EnglishCaptions)
            QVERIFY2(seen.contains(caption), qPrintable(caption));
        for (const QString &caption : portuguese ? EnglishCaptions : PortugueseCaptions)
            QVERIFY2(!seen.contains(caption), qPrintable(caption));

        // The figures are the same: the tables' cells under their headers.
        QString error;
        auto tables = pageTables(html, error);
        // An English page of the same records, to compare against.
        auto english = pageTables(page({"--db", db_, "--lang", "en"}), error);
        QCOMPARE(error, QString());
        QCOMPARE(tables.keys(), english.keys());
        for (const QString &id : english.keys()) {
            // Each table has the same number of rows in both languages.
            QCOMPARE(tables[id].size(), english[id].size());
            if (id == u"measurement-table") // its last column says where values cluster, in words
                for (auto *rows : {&tables[id], &english[id]})
                    for (QStringList &row : *rows)
                        row.removeLast();
            // The header row is skipped, since its words differ by language; every other cell must
            // match.
            QVERIFY2(tables[id].mid(1) == english[id].mid(1), qPrintable(id));
        }
    }

    // Headless Chromium with the page's own policy: nothing may load, and a
    // console message (a refused load among them) is a fault.
    void inBrowser()
    {
        const QString chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty())
            QSKIP("no chromium (Debian: chromium)");
        const QString out = dir_.filePath(QStringLiteral("browsed.html"));
        QCOMPARE(report({"--html", out, "--db", db_}), 0);
        // Logs go to standard error, where console messages show up as CONSOLE lines. The profile
        // lives in the temporary directory.
        QStringList args{"--headless",
                         "--disable-gpu",
                         "--no-first-run",
                         "--user-data-dir=" + dir_.filePath("chromium"),
                         "--enable-logging=stderr",
                         "--v=0"};
        if (::geteuid() == 0)
            args.append("--no-sandbox"); // Chromium's sandbox refuses root
        // ZENTU_REPORT_SCREENSHOT picks where the screenshot goes; by default it stays in the
        // temporary directory.
        const QString shot = qEnvironmentVariable("ZENTU_REPORT_SCREENSHOT",
                                                  dir_.filePath(QStringLiteral("report.png")));
        QProcess browser;
        // --dump-dom prints the page's DOM after it loads, and the checks below run on that
        // output.
        browser.start(chromium,
                      args + QStringList{"--dump-dom", QUrl::fromLocalFile(out).toString()});
        QVERIFY(browser.waitForFinished(120000));
        const QByteArray dom = browser.readAllStandardOutput();
        const QByteArray log = browser.readAllStandardError();
        QVERIFY2(!log.contains("CONSOLE"), log.constData());
        // Every chart, each with its caption.
        const QString text = QString::fromUtf8(dom);
        // Five charts, each an embedded SVG with non-empty alternative text and a caption that
        // starts with text.
        for (const char *chart : {"chart-yield-by-day", "chart-pareto", "chart-measurement-1",
                                  "chart-measurement-2", "chart-test-time-1"}) {
            const QRegularExpression figure(QStringLiteral("<figure id=\"%1\"><img src=\"data:"
                                                           "image/svg\\+xml;base64,[^\"]+\" "
                                                           "alt=\"[^\"]+\"[^>]*><figcaption>[^<]+<")
                                                .arg(chart));
            QVERIFY2(figure.match(text).hasMatch(), chart);
        }
        // Nothing names a place outside the page.
        const QRegularExpression outside(QStringLiteral("(src|href)=\"(?!data:|#)|url\\("));
        // Any src or href not starting with data: or #, or any url(, would name a place outside
        // the page. The first such match becomes the message.
        QVERIFY2(!outside.match(text).hasMatch(), qPrintable(outside.match(text).captured(0)));
        QVERIFY(!text.contains("<script"));

        QProcess camera;
        // A second run takes a 1400 by 2600 screenshot of the page.
        camera.start(chromium, args + QStringList{"--hide-scrollbars", "--window-size=1400,2600",
                                                  "--screenshot=" + shot,
                                                  QUrl::fromLocalFile(out).toString()});
        QVERIFY(camera.waitForFinished(120000));
        // A file over 10000 bytes is taken to mean the page was drawn. On failure, Chromium's
        // standard error is shown.
        QVERIFY2(QFileInfo(shot).size() > 10000, camera.readAllStandardError().constData());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
