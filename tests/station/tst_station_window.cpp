// The station's window under offscreen Qt against zentu-sim on several
// ports: a serial scanned into a panel to its result, the pattern, the stop
// button, closing while units run, and the records the runs leave.
#include "PgServer.h"
#include "StationTesting.h"
#include "StationWindow.h"
#include "front/RunSetup.h"
#include "language/Language.h"
#include "records/Central.h"
#include "records/Results.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A server that takes the connection and never answers, on a port of its own.
struct SilentServer
{
    SilentServer()
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&at), size) == 0 &&
            ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) == 0)
            port = ntohs(at.sin_port);
    }
    ~SilentServer() { ::close(fd); }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    quint16 port = 0; // 0 when it could not listen
};

class StationWindowTest : public RunnerTesting
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scanToResult_data();
    void scanToResult();
    void serialOutsidePatternRunsNothing();
    void operatorRequiredBeforeFirstUnit();
    void promptsOnTwoFixturesAnsweredInTheOtherOrder();
    void stopEndsAWaitingPrompt();
    void stopButtonInterruptsOneFixture();
    void closingMidRunAsksThenRecordsInterrupted();
    void countsAndHistory();
    void recordsEqualZentuRun();
    void unreachableServerShownWithRunsWaiting();
    void misconfiguredServerShownLoudlyWithWhatToDo();
    void runsTheServerRefusedShownLoudly();
    void serverBackForwardsWaitingRunsByItself();
    void keyboardReachesEveryFixture();
    void everyControlHasAnAccessibleName();
    void expectationsInTheOperatorsWords_data();
    void expectationsInTheOperatorsWords();
    void labelTypedOutsideAFieldGoesToTheNextPanel();
    void heldKeyAnswersOneQuestion();
    void labelForABusyPanelRefusedThere();
    void operatorFieldRefusesALabel();
    void inputsBeyondTheRecordsRefusedWhenTyped();
    void interlock_data();
    void interlock();
    void closingWhileTheInterlockLooksUp();
    void zentuRunRefusesTheSameUnitFromTheSameFile();
    void failInstructionFromTheStationFile();
    void scannedUnitsHistoryFromEveryStation();
    void historyFromAServerThatNeverAnswers();
    void historyFromTheServerHoldsOtherStations();

private:
    // A window on these fixtures, running script; db in the work directory.
    StationWindow &open(const QStringList &ports, const QByteArray &script,
                        const QString &pattern = {}, bool operatorRequired = false,
                        const QString &central = {});
    void scan(FixturePanel *panel, const QString &serial);
    QList<QStringList> rows(const QString &sql, const QStringList &params = {});

    QString dbPath() const { return work_->filePath("records.db"); }
    // A run of radio.zs (a script of that text) at station radio, into the file.
    void testedAtRadio(const QString &serial, const QByteArray &script);

    ScriptedNotices notices_;
    std::unique_ptr<ResultsDatabase> db_;
    std::unique_ptr<Script> script_;
    std::unique_ptr<StationWindow> window_;
    QList<Requirement> requirements_; // the next window's
    QString onFail_;                  // the next window's
};

void StationWindowTest::init()
{
    // As the program does: the server's state in Portuguese.
    QVERIFY(useLanguage(Language::Portuguese));
    QVERIFY(setUpStation());
    qputenv("ZENTU_PORT_DIR", ports_->path().toLocal8Bit());
    notices_ = {};
    requirements_.clear();
    onFail_.clear();
}

void StationWindowTest::cleanup()
{
    window_.reset();
    db_.reset();
    script_.reset();
    tearDownStation();
}

StationWindow &StationWindowTest::open(const QStringList &ports, const QByteArray &script,
                                       const QString &pattern, bool operatorRequired,
                                       const QString &central)
{
    db_ = std::make_unique<ResultsDatabase>();
    if (const QString why = db_->open(dbPath()); !why.isEmpty())
        qFatal("%s", qPrintable(why));
    script_ = std::make_unique<Script>(parseScript(script));
    if (!script_->errors.isEmpty())
        qFatal("script: %s", qPrintable(script_->errors.first().message));
    StationContext c;
    c.station = {"S1", "Ana", "check.zs", "0123456789abcdef", ZENTU_VERSION, "test"};
    for (const QString &port : ports)
        c.fixtures.append({port, "Berço " + port});
    c.script = script_.get();
    c.scriptBytes = script;
    c.serialPattern = pattern;
    c.operatorRequired = operatorRequired;
    c.db = db_.get();
    c.dbPath = dbPath();
    c.central = central;
    c.workerProgram = ZENTU_WORKER_PATH;
    c.requirements = requirements_;
    c.onFail = onFail_;
    window_ = std::make_unique<StationWindow>(c, notices_);
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get()))
        qFatal("the window did not become active");
    return *window_;
}

void StationWindowTest::scan(FixturePanel *panel, const QString &serial)
{
    // Into the panel's field whether it has the keyboard or not: the tests
    // that care about focus say so.
    QLineEdit *edit = panel->serialEdit();
    QTest::keyClicks(edit, serial);
    QTest::keyClick(edit, Qt::Key_Return);
}

namespace {

// The unit's earlier runs as the panel shows them, their caption first: while
// it runs in a list of their own, then beneath the result's failures.
QStringList historyShown(const FixturePanel *panel)
{
    QStringList shown;
    for (const char *name : {"lineHistoryList", "failuresList"}) {
        const auto *list = part<QListWidget>(panel, name);
        for (int i = 0; list->isVisible() && i < list->count(); ++i)
            if (!shown.isEmpty() || list->item(i)->text().startsWith("Histórico"))
                shown.append(list->item(i)->text());
    }
    return shown;
}

// What the panel's look-up last said, shown while the unit runs.
QStringList historyLookedUp(const FixturePanel *panel)
{
    const auto *list = part<QListWidget>(panel, "lineHistoryList");
    QStringList said;
    for (int i = 0; i < list->count(); ++i)
        said.append(list->item(i)->text());
    return said;
}

// The result's own lines in its list: what did not pass, or why it was
// refused; the unit's earlier runs follow them.
QStringList failuresShown(const FixturePanel *panel)
{
    const auto *list = part<QListWidget>(panel, "failuresList");
    QStringList shown;
    for (int i = 0; i < list->count() && !list->item(i)->text().startsWith("Histórico"); ++i)
        shown.append(list->item(i)->text());
    return shown;
}

} // namespace

QList<QStringList> StationWindowTest::rows(const QString &sql, const QStringList &params)
{
    QList<QStringList> out;
    if (const QString why = db_->select(sql, params, out); !why.isEmpty())
        qFatal("%s", qPrintable(why));
    return out;
}

void StationWindowTest::scanToResult_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("before"); // a control line for the simulator before the scan
    QTest::addColumn<bool>("unplugMidRun");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("failing"); // the first step shown as not passing
    QTest::addColumn<QString>("stored");  // status/result

    QTest::addRow("every step passes")
        << QByteArray("getId == 001\ngetRXLevel in 3..5\n") << "" << false << "✔ APROVADO"
        << ""
        << "complete/pass";
    QTest::addRow("a measurement outside its limits")
        << QByteArray("getId == 001\ngetRXLevel in 6..9\n") << "" << false << "✘ REPROVADO"
        << "Linha 2: getRXLevel in 6..9 — falhou\nresposta: '4', limites 6..9"
        << "complete/fail";
    QTest::addRow("a muted unit") << QByteArray("getId == 001\n") << "mute on" << false << "⚠ ERRO"
                                  << "Linha 1: getId == 001 — erro"
                                  << "complete/error";
    // Nobody is asked to judge a unit already lost.
    QTest::addRow("silent twice, then a question")
        << QByteArray("getId == 001\ngetId == 001\nprompt O LED está verde?\n") << "mute on"
        << false << "⚠ ERRO"
        << "Teste abortado: sem resposta"
        << "aborted/error";
    QTest::addRow("a line unplugged mid-run")
        << QByteArray("getId == 001\nsleep 3000\ngetRXLevel\n") << "" << true << "⚠ ERRO"
        << "Linha 3: getRXLevel — erro"
        << "aborted/error";
    QTest::addRow("a fixture whose unit is not there")
        << QByteArray("getId == 001\n") << "unplug" << false << "⚠ ERRO"
        << "Teste abortado: openCom: "
        << "aborted/error";
}

void StationWindowTest::scanToResult()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, before);
    QFETCH(bool, unplugMidRun);
    QFETCH(QString, word);
    QFETCH(QString, failing);
    QFETCH(QString, stored);

    SimProcess &sim = startSim("UNIT1");
    startSim("UNIT2");
    if (!before.isEmpty())
        QVERIFY(sim.command(before));
    StationWindow &w = open({"UNIT1", "UNIT2"}, script);
    FixturePanel *panel = w.panels()[0];
    QVERIFY(panel->serialEdit()->hasFocus());
    scan(panel, "SN-1");
    QVERIFY(panel->running());
    // The keyboard goes where the next unit is scanned.
    QVERIFY(w.panels()[1]->serialEdit()->hasFocus());
    if (unplugMidRun) {
        auto *progress = part<QProgressBar>(panel, "progressBar");
        QTRY_COMPARE_WITH_TIMEOUT(progress->value(), 1, 10000);
        QCOMPARE(part<QLabel>(panel, "stepLabel")->text(), QString("Passo 2 de 3"));
        QCOMPARE(part<QLabel>(panel, "stepTextLabel")->text(), QString("sleep 3000"));
        QVERIFY(sim.command("unplug"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QCOMPARE(resultText(panel), word);
    const QStringList shown = failuresShown(panel);
    if (failing.isEmpty())
        QCOMPARE(shown, QStringList());
    else
        QVERIFY2(std::any_of(shown.begin(), shown.end(),
                             [&](const QString &s) { return s.startsWith(failing); }),
                 qPrintable(shown.join(" | ")));
    const auto stored_ = rows("SELECT status || '/' || result, serial, port, station, operator "
                              "FROM runs");
    QCOMPARE(stored_, (QList<QStringList>{{stored, "SN-1", "UNIT1", "S1", "Ana"}}));
    // The result stays until the next serial is scanned into that panel.
    scan(w.panels()[1], "SN-2");
    // A question of that unit's, answered as any.
    QTRY_VERIFY_WITH_TIMEOUT((w.panels()[1]->answerPrompt(true), !w.panels()[1]->running()), 20000);
    QCOMPARE(resultText(panel), word);
    QCOMPARE(workersOf(::getpid()), QList<pid_t>());
}

void StationWindowTest::serialOutsidePatternRunsNothing()
{
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "getId\n", "^SN-\\d{6}$");
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-12");
    QVERIFY(!panel->running());
    auto *refusal = part<QLabel>(panel, "refusalLabel");
    QVERIFY(refusal->isVisible());
    QCOMPARE(refusal->text(), QString("Número de série 'SN-12' recusado: não segue o padrão "
                                      "^SN-\\d{6}$. Nada foi testado."));
    QCOMPARE(rows("SELECT count(*) FROM runs"), (QList<QStringList>{{"0"}}));
    // The field keeps the keyboard for the scan that fits.
    QVERIFY(panel->serialEdit()->hasFocus());
    panel->serialEdit()->clear();
    scan(panel, "SN-004211");
    QVERIFY(!refusal->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QCOMPARE(resultText(panel), QString("✔ APROVADO"));
}

void StationWindowTest::operatorRequiredBeforeFirstUnit()
{
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "getId\n", {}, true);
    auto *operatorEdit = w.findChild<QLineEdit *>("operatorEdit");
    operatorEdit->clear();
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-1");
    QVERIFY(!panel->running());
    QVERIFY(part<QLabel>(panel, "refusalLabel")->text().startsWith("Informe o operador"));
    QVERIFY(operatorEdit->hasFocus());
    QTest::keyClicks(operatorEdit, "Bruno");
    QTest::keyClick(operatorEdit, Qt::Key_Return);
    QVERIFY(panel->serialEdit()->hasFocus());
    panel->serialEdit()->clear();
    scan(panel, "SN-1");
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QCOMPARE(rows("SELECT operator FROM runs"), (QList<QStringList>{{"Bruno"}}));
}

void StationWindowTest::promptsOnTwoFixturesAnsweredInTheOtherOrder()
{
    startSim("UNIT1");
    startSim("UNIT2");
    startSim("UNIT3");
    StationWindow &w = open({"UNIT1", "UNIT2", "UNIT3"}, "getId\n"
                                                         "prompt O LED da linha está verde?\n"
                                                         "ask Tensão da linha (V) in 4..6\n");
    FixturePanel *first = w.panels()[0], *second = w.panels()[1], *third = w.panels()[2];
    scan(first, "SN-1");
    scan(second, "SN-2");
    QVERIFY(third->serialEdit()->hasFocus());
    QTest::keyClicks(third->serialEdit(), "SN-");
    const auto question = [](FixturePanel *p) {
        auto *label = part<QLabel>(p, "questionLabel");
        return label->isVisible() ? label->text() : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(question(first), QString("O LED da linha está verde?"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(question(second), QString("O LED da linha está verde?"), 10000);
    QVERIFY(part<QPushButton>(first, "passButton")->isVisible());
    QVERIFY(!part<QLineEdit>(first, "valueEdit")->isVisible());
    // The label half scanned keeps the keyboard; an S typed there answers nothing.
    QVERIFY(third->serialEdit()->hasFocus());
    QTest::keyClick(third->serialEdit(), Qt::Key_S);
    QCOMPARE(third->serialEdit()->text(), QString("SN-s"));
    QCOMPARE(question(first), QString("O LED da linha está verde?"));

    // The second first, failed; then the first, passed: each by its own keys.
    QTest::keyClick(&w, Qt::Key_2, Qt::AltModifier);
    QVERIFY(part<QPushButton>(second, "passButton")->hasFocus());
    // Going to a question answers nothing: no click on its way either (a
    // label's mnemonic would press its button, to release it a moment later).
    QVERIFY(!part<QPushButton>(second, "passButton")->isDown());
    QCOMPARE(question(second), QString("O LED da linha está verde?"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N);
    QTRY_COMPARE_WITH_TIMEOUT(question(second), QString("Tensão da linha (V)\n(de 4 a 6)"), 10000);
    QCOMPARE(question(first), QString("O LED da linha está verde?"));
    QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S);
    QTRY_COMPARE_WITH_TIMEOUT(question(first), QString("Tensão da linha (V)\n(de 4 a 6)"), 10000);

    // The asks: the first outside its limits, the second inside.
    QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier);
    QVERIFY(part<QLineEdit>(first, "valueEdit")->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), "7");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(&w, Qt::Key_2, Qt::AltModifier);
    QTest::keyClicks(QApplication::focusWidget(), "5.2");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!first->running() && !second->running(), 10000);
    QCOMPARE(resultText(first), QString("✘ REPROVADO"));
    QCOMPARE(resultText(second), QString("✘ REPROVADO"));
    QCOMPARE(rows("SELECT r.serial, s.line, s.outcome, s.answer FROM steps s JOIN runs r "
                  "ON r.run_id = s.run_id WHERE s.line > 1 ORDER BY r.serial, s.seq"),
             (QList<QStringList>{{"SN-1", "2", "pass", "pass"},
                                 {"SN-1", "3", "fail", "7"},
                                 {"SN-2", "2", "fail", "fail"},
                                 {"SN-2", "3", "pass", "5.2"}}));
    // A measurement, with its limits.
    QCOMPARE(rows("SELECT m.value, m.low, m.high FROM measurements m JOIN runs r "
                  "ON r.run_id = m.run_id WHERE r.serial = 'SN-2'"),
             (QList<QStringList>{{"5.2", "4", "6"}}));
}

void StationWindowTest::stopEndsAWaitingPrompt()
{
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "prompt A tampa está fechada?\ngetId\n");
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-1");
    QTRY_VERIFY_WITH_TIMEOUT(part<QLabel>(panel, "questionLabel")->isVisible(), 10000);
    // The only fixture: its question takes the keyboard, Escape stops it.
    QVERIFY(part<QPushButton>(panel, "passButton")->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 10000);
    QCOMPARE(resultText(panel), QString("■ INTERROMPIDO"));
    QCOMPARE(rows("SELECT status FROM runs"), (QList<QStringList>{{"interrupted"}}));
    QVERIFY(panel->serialEdit()->hasFocus());
}

void StationWindowTest::stopButtonInterruptsOneFixture()
{
    startSim("UNIT1");
    startSim("UNIT2");
    StationWindow &w = open({"UNIT1", "UNIT2"}, "getId\nsleep 30000\ngetId\n");
    FixturePanel *first = w.panels()[0], *second = w.panels()[1];
    scan(first, "SN-1");
    scan(second, "SN-2");
    QTRY_COMPARE_WITH_TIMEOUT(part<QProgressBar>(first, "progressBar")->value(), 1, 10000);
    QTest::mouseClick(part<QPushButton>(first, "stopButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!first->running(), 10000);
    QCOMPARE(resultText(first), QString("■ INTERROMPIDO"));
    // The other fixture goes on.
    QVERIFY(second->running());
    QCOMPARE(rows("SELECT serial, status FROM runs"),
             (QList<QStringList>{{"SN-1", "interrupted"}}));
    // Escape in a running panel stops it too.
    part<QPushButton>(second, "stopButton")->setFocus();
    QTest::keyClick(part<QPushButton>(second, "stopButton"), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!second->running(), 10000);
    QCOMPARE(resultText(second), QString("■ INTERROMPIDO"));
    // Interrupted runs are no tested units.
    QCOMPARE(w.counts().tested, 0);
}

void StationWindowTest::closingMidRunAsksThenRecordsInterrupted()
{
    startSim("UNIT1");
    startSim("UNIT2");
    StationWindow &w = open({"UNIT1", "UNIT2"}, "getId\nsleep 30000\n");
    scan(w.panels()[0], "SN-1");
    scan(w.panels()[1], "SN-2");
    QTRY_COMPARE_WITH_TIMEOUT(workersOf(::getpid()).size(), 2, 10000);

    notices_.answer = false;
    QVERIFY(!w.close());
    QCOMPARE(notices_.asked.size(), 1);
    QVERIFY(w.isVisible());
    QVERIFY(w.anyRunning());

    notices_.answer = true;
    QSignalSpy closed(&w, &StationWindow::closedAfterStops);
    w.close();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QVERIFY(!w.isVisible());
    QCOMPARE(rows("SELECT serial, status FROM runs ORDER BY serial"),
             (QList<QStringList>{{"SN-1", "interrupted"}, {"SN-2", "interrupted"}}));
    QCOMPARE(workersOf(::getpid()), QList<pid_t>());
}

void StationWindowTest::countsAndHistory()
{
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "getId == 001\n");
    FixturePanel *panel = w.panels()[0];
    // A unit in error first and passing after: tested twice, not first-pass.
    for (const auto &[serial, mute] :
         {std::pair{"SN-1", "mute on"}, std::pair{"SN-1", "mute off"}, std::pair{"SN-2", ""}}) {
        if (*mute)
            QVERIFY(sims_[0]->command(mute));
        scan(panel, serial);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    }
    // Units, not runs: SN-1 once, by its latest run, and a retest.
    QCOMPARE(w.counts().tested, 2);
    QCOMPARE(w.counts().passed, 2);
    QCOMPARE(w.counts().errors, 0);
    QCOMPARE(w.counts().retests, 1);
    QCOMPARE(w.counts().firstPassed, 1);
    QCOMPARE(w.findChild<QLabel *>("countsLabel")->text(),
             QString("Unidades 2 · Aprovadas 2 · Reprovadas 0 · Erros 0 · Retestes 1 · "
                     "Aprovação na 1ª 50% · Recusadas 0"));
    auto *recent = w.findChild<QListWidget *>("recentList");
    QCOMPARE(recent->count(), 3);
    QVERIFY(recent->item(0)->text().contains("SN-2"));
    recent->setFocus();
    auto *history = w.findChild<QListWidget *>("historyList");
    auto *caption = w.findChild<QLabel *>("historyCaption");
    // Another unit picked before the first one's answer came: only its own is shown.
    recent->setCurrentRow(1);
    recent->setCurrentRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(caption->text(),
                              "&Histórico de SN-2 nos registros deste posto:", 10000);
    QCOMPARE(history->count(), 1);
    QTest::qWait(200);
    QCOMPARE(history->count(), 1);
    recent->setCurrentRow(1);
    QTRY_COMPARE_WITH_TIMEOUT(history->count(), 2, 10000); // SN-1's two runs, from the records
    QCOMPARE(caption->text(), "&Histórico de SN-1 nos registros deste posto:");
    QVERIFY(history->item(0)->text().contains("APROVADO"));
    QVERIFY(history->item(1)->text().contains("ERRO"));
    // Tested again, the unit shown there has its new run listed.
    scan(panel, "SN-1");
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(history->count(), 3, 10000);
}

void StationWindowTest::recordsEqualZentuRun()
{
    startSim("UNIT1");
    const QByteArray script = "getId == 001\ngetRXLevel in 3..5\n2x getRXMode == 9\n";
    StationWindow &w = open({"UNIT1"}, script);
    scan(w.panels()[0], "SN-7");
    QTRY_VERIFY_WITH_TIMEOUT(!w.panels()[0]->running(), 20000);

    // The same unit through zentu-run into the same file.
    QProcess run;
    run.setProcessEnvironment(environment());
    run.setStandardOutputFile(QProcess::nullDevice());
    run.start(ZENTU_RUN_PATH, {"--port", "UNIT1=SN-7", "--station", "S1", "--operator", "Ana",
                               "--db", dbPath(), writeScript(script)});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 1); // getRXMode fails

    const auto two = rows("SELECT run_id FROM runs ORDER BY started_at");
    QCOMPARE(two.size(), 2);
    // Every column but the ids, the times and what only the two programs tell apart.
    const auto record = [&](const QString &id) {
        QList<QStringList> all;
        all += rows("SELECT serial, serial_from, port, station, operator, script_sha256, "
                    "runner_version, firmware, device_id, status, result, reason "
                    "FROM runs WHERE run_id = ?",
                    {id});
        all += rows("SELECT seq, repetition, line, step, outcome, answer, expected, note "
                    "FROM steps WHERE run_id = ? ORDER BY seq",
                    {id});
        all += rows("SELECT seq, value, low, high FROM measurements WHERE run_id = ? ORDER BY seq",
                    {id});
        all += rows("SELECT seq, attempt, outcome, answer, note FROM attempts WHERE run_id = ? "
                    "ORDER BY seq, attempt",
                    {id});
        return all;
    };
    QList<QStringList> fromWindow = record(two[0][0]), fromRunner = record(two[1][0]);
    // The test's window names its script's hash itself.
    fromWindow[0][5] = fromRunner[0][5];
    QCOMPARE(fromWindow, fromRunner);
}

void StationWindowTest::unreachableServerShownWithRunsWaiting()
{
    startSim("UNIT1");
    // Nothing listens on port 1: refused at once, no connect timeout to wait for.
    StationWindow &w =
        open({"UNIT1"}, "getId\n", {}, false, "postgresql://127.0.0.1:1/zentu?connect_timeout=2");
    auto *records = w.findChild<QLabel *>("recordsLabel");
    QTRY_VERIFY_WITH_TIMEOUT(records->text().contains("inalcançável"), 10000);
    scan(w.panels()[0], "SN-1");
    QTRY_VERIFY_WITH_TIMEOUT(!w.panels()[0]->running(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(records->text().contains("1 aguardando envio"), 10000);
    QVERIFY(records->text().startsWith("Registros: " + dbPath()));
    // An outage mends itself: said calmly.
    QVERIFY2(!records->text().contains("MAL CONFIGURADO"), qPrintable(records->text()));
    QVERIFY(!records->font().bold());
    // Kept in the file, to be forwarded when the server is back.
    QStringList waiting;
    QCOMPARE(db_->unforwarded(waiting), QString());
    QCOMPARE(waiting.size(), 1);
}

// A server that is up but turns the station away (here: no password file to
// answer it with) is said loudly, with what to do, before any run waits and
// after; it is no outage.
namespace {

// libpq reads its password from path until the guard goes.
auto passFileFor(const QString &path)
{
    const QByteArray before = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", path.toLocal8Bit());
    return qScopeGuard([before] {
        if (before.isNull())
            qunsetenv("PGPASSFILE");
        else
            qputenv("PGPASSFILE", before);
    });
}

} // namespace

void StationWindowTest::misconfiguredServerShownLoudlyWithWhatToDo()
{
    PgServer server;
    if (const QString why = server.start(); !why.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server could be started: " + why));
    const auto restore = passFileFor(work_->filePath("no-such-pgpass"));
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "getId\n", {}, false, server.uri());
    auto *records = w.findChild<QLabel *>("recordsLabel");
    const auto saysMisconfigured = [records](const QString &waiting) {
        const QString text = records->text();
        return text.contains("\nServidor central MAL CONFIGURADO: ") &&
               text.contains("no password supplied") && text.contains(waiting) &&
               text.contains("Nenhum resultado chega ao servidor até que isso seja corrigido: "
                             "check ~/.pgpass (mode 0600)") &&
               !text.contains("inalcançável") && records->font().bold();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(saysMisconfigured("0 aguardando envio"), qPrintable(records->text()),
                              10000);
    scan(w.panels()[0], "SN-1");
    QTRY_VERIFY_WITH_TIMEOUT(!w.panels()[0]->running(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(saysMisconfigured("1 aguardando envio"), qPrintable(records->text()),
                              10000);
}

// Runs that wait go by themselves once the server is back, without a unit
// ending to set them off, and the state shown says so soon.
void StationWindowTest::serverBackForwardsWaitingRunsByItself()
{
    PgServer server;
    if (const QString why = server.start(); !why.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server could be started: " + why));
    const auto restore = passFileFor(server.writePassFile(work_->path()));
    server.stop();
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "getId\n", {}, false, server.uri());
    auto *records = w.findChild<QLabel *>("recordsLabel");
    scan(w.panels()[0], "SN-1");
    QTRY_VERIFY_WITH_TIMEOUT(!w.panels()[0]->running(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(records->text().contains("inalcançável") &&
                                  records->text().contains("1 aguardando envio"),
                              qPrintable(records->text()), 20000);
    QCOMPARE(server.resume(), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(
        records->text().contains("Servidor central: alcançável · 0 aguardando envio"),
        qPrintable(records->text()), 20000);
}

// A run the server refuses for what it holds is set aside: nothing sends it
// again until asked, so the window keeps saying so, loudly.
void StationWindowTest::runsTheServerRefusedShownLoudly()
{
    PgServer server;
    if (const QString why = server.start(); !why.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server could be started: " + why));
    const auto restore = passFileFor(server.writePassFile(work_->path()));
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "getId\n", {}, false, server.uri());
    auto *records = w.findChild<QLabel *>("recordsLabel");
    CentralDatabase owner;
    QCOMPARE(owner.connect(server.uri()), QString());
    const auto forwarded = [&owner] {
        QList<SqlRow> rows;
        return owner.exec("SELECT count(*) FROM runs", {}, &rows).isEmpty()
                   ? sqlText(rows.value(0).value(0))
                   : QString();
    };
    scan(w.panels()[0], "SN-1"); // forwarded, and the schema made
    QTRY_COMPARE_WITH_TIMEOUT(forwarded(), QString("1"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(records->text().contains("alcançável · 0 aguardando"), 10000);
    QVERIFY(!records->font().bold());
    QCOMPARE(owner.exec("ALTER TABLE runs ADD CONSTRAINT no_sn9 CHECK (serial <> 'SN-9')"),
             QString());
    scan(w.panels()[0], "SN-9");
    QTRY_VERIFY_WITH_TIMEOUT(!w.panels()[0]->running(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(records->text().contains("\n1 RECUSADO(S) pelo servidor") &&
                                  records->text().contains("zentu-run forward --retry") &&
                                  records->font().bold(),
                              qPrintable(records->text()), 10000);
}

void StationWindowTest::keyboardReachesEveryFixture()
{
    startSim("UNIT1");
    startSim("UNIT2");
    StationWindow &w = open({"UNIT1", "UNIT2"}, "getId\nsleep 30000\n");
    QTest::keyClick(&w, Qt::Key_2, Qt::AltModifier);
    QVERIFY(w.panels()[1]->serialEdit()->hasFocus());
    QTest::keyClicks(w.panels()[1]->serialEdit(), "SN-");
    QTest::keyClick(w.panels()[1]->serialEdit(), Qt::Key_Escape);
    QCOMPARE(w.panels()[1]->serialEdit()->text(), QString());
    QTest::keyClick(&w, Qt::Key_O, Qt::AltModifier);
    QVERIFY(w.findChild<QLineEdit *>("operatorEdit")->hasFocus());
    // Tab from the operator goes through the fixtures in order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(w.panels()[0]->serialEdit()->hasFocus());
    scan(w.panels()[0], "SN-1");
    QTRY_VERIFY_WITH_TIMEOUT(w.panels()[0]->running(), 5000);
    // A running fixture's number leads to its stop button.
    QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), part<QPushButton>(w.panels()[0], "stopButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!w.panels()[0]->running(), 10000);
    QCOMPARE(resultText(w.panels()[0]), QString("■ INTERROMPIDO"));
}

void StationWindowTest::everyControlHasAnAccessibleName()
{
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1", "UNIT2"}, "getId\n");
    const QList<QWidget *> all = w.findChildren<QWidget *>();
    for (QWidget *control : all) {
        const bool named =
            qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control) ||
            qobject_cast<QListWidget *>(control) || qobject_cast<QProgressBar *>(control);
        if (named)
            QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }
}

void StationWindowTest::expectationsInTheOperatorsWords_data()
{
    QTest::addColumn<QString>("expected"); // as an ask's step writes it
    QTest::addColumn<QString>("shown");
    QTest::addRow("limits") << "in -0.5..2.5"
                            << "de -0.5 a 2.5";
    QTest::addRow("limits in a unit") << "in 4..6 V"
                                      << "de 4 a 6 V";
    QTest::addRow("a version") << ">= 2.1.0"
                               << "no mínimo 2.1.0";
    QTest::addRow("a text, blanks kept") << "== LOTE 7"
                                         << "igual a LOTE 7";
    QTest::addRow("a pattern") << "~ ^L\\d{6}$"
                               << "no padrão ^L\\d{6}$";
    QTest::addRow("nothing to expect") << ""
                                       << "";
}

void StationWindowTest::expectationsInTheOperatorsWords()
{
    QFETCH(QString, expected);
    QFETCH(QString, shown);
    if (expected.isEmpty()) {
        QCOMPARE(shownExpectation({}), shown);
        return;
    }
    const Script script = parseScript(("ask Valor " + expected).toUtf8() + '\n');
    QVERIFY(script.errors.isEmpty());
    QCOMPARE(shownExpectation(script.steps[0].expectation.parts()), shown);
}

namespace {

QString questionOf(const FixturePanel *p)
{
    auto *label = part<QLabel>(p, "questionLabel");
    return label->isVisible() ? label->text() : QString();
}

// Keys as a scanner sends them: all at once, ending in Return.
void scannerTypes(const QString &label)
{
    QTest::keyClicks(QApplication::focusWidget(), label);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
}

} // namespace

void StationWindowTest::labelTypedOutsideAFieldGoesToTheNextPanel()
{
    startSim("UNIT1");
    startSim("UNIT2");
    StationWindow &w = open({"UNIT1", "UNIT2"}, "prompt O LED está verde?\n");
    FixturePanel *first = w.panels()[0], *second = w.panels()[1];
    scan(first, "A-1");
    QVERIFY(second->isNext());
    QTRY_COMPARE_WITH_TIMEOUT(questionOf(first), QString("O LED está verde?"), 10000);
    // The question has the keyboard; the label is the next panel's, its S
    // and its blank answer nothing.
    part<QPushButton>(first, "passButton")->setFocus(Qt::OtherFocusReason);
    scannerTypes("SN 7");
    QTRY_VERIFY_WITH_TIMEOUT(second->running(), 5000);
    QCOMPARE(second->serialEdit()->text(), QString("SN 7"));
    QTest::qWait(200);
    QVERIFY(first->awaitsPrompt());
    QCOMPARE(questionOf(first), QString("O LED está verde?"));
    // A key pressed alone there still answers.
    QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N);
    QTRY_VERIFY_WITH_TIMEOUT(!first->running(), 10000);
    QCOMPARE(resultText(first), QString("✘ REPROVADO"));
    second->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!second->running(), 10000);
}

void StationWindowTest::heldKeyAnswersOneQuestion()
{
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "prompt Um?\nprompt Dois?\nprompt Três?\n");
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-1");
    QTRY_COMPARE_WITH_TIMEOUT(questionOf(panel), QString("Um?"), 10000);
    QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier);
    QWidget *button = QApplication::focusWidget();
    QCOMPARE(button, part<QPushButton>(panel, "passButton"));
    // S held: one press, then the repeats the keyboard sends while it is down.
    const auto press = [&](bool repeat) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, "s", repeat);
        QApplication::sendEvent(QApplication::focusWidget(), &e);
    };
    press(false);
    QTRY_COMPARE_WITH_TIMEOUT(questionOf(panel), QString("Dois?"), 10000);
    for (int i = 0; i < 20; ++i) {
        press(true);
        QTest::qWait(30);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_S, Qt::NoModifier, "s");
    QApplication::sendEvent(QApplication::focusWidget(), &release);
    QTest::qWait(200);
    QCOMPARE(questionOf(panel), QString("Dois?"));
    panel->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 10000);
    QCOMPARE(rows("SELECT line, answer FROM steps ORDER BY seq"),
             (QList<QStringList>{{"1", "pass"}}));
}

void StationWindowTest::labelForABusyPanelRefusedThere()
{
    startSim("UNIT1");
    startSim("UNIT2");
    StationWindow &w = open({"UNIT1", "UNIT2"}, "prompt O LED está verde?\n");
    FixturePanel *first = w.panels()[0], *second = w.panels()[1];
    scan(first, "SN-1");
    scan(second, "SN-2");
    QTRY_VERIFY_WITH_TIMEOUT(first->awaitsPrompt() && second->awaitsPrompt(), 10000);
    // No panel is free: the label is refused where it was to go, with a word.
    QVERIFY(second->isNext());
    QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier);
    QVERIFY(second->isNext());
    scannerTypes("SN-0017");
    auto *refusal = part<QLabel>(second, "refusalLabel");
    QTRY_VERIFY_WITH_TIMEOUT(refusal->isVisible(), 5000);
    QVERIFY2(refusal->text().startsWith("Etiqueta SN-0017 não usada"), qPrintable(refusal->text()));
    QTest::qWait(200);
    QVERIFY(first->awaitsPrompt() && second->awaitsPrompt());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S);
    QTRY_VERIFY_WITH_TIMEOUT(!first->running(), 10000);
    second->answerPrompt(false);
    QTRY_VERIFY_WITH_TIMEOUT(!second->running(), 10000);
    QCOMPARE(rows("SELECT serial, result FROM runs ORDER BY serial"),
             (QList<QStringList>{{"SN-1", "pass"}, {"SN-2", "fail"}}));
}

void StationWindowTest::operatorFieldRefusesALabel()
{
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "getId\n", "^SN-\\d{4}$", true);
    auto *operatorEdit = w.findChild<QLineEdit *>("operatorEdit");
    operatorEdit->clear();
    operatorEdit->setFocus(Qt::OtherFocusReason);
    QVERIFY(w.findChild<QLabel *>("operatorCaption")->text().contains("obrigatório"));
    scannerTypes("SN-0001");
    auto *note = w.findChild<QLabel *>("operatorNote");
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().contains("etiqueta de unidade"), qPrintable(note->text()));
    QVERIFY(operatorEdit->hasFocus());
    // Nothing started, and no operator: the next label is refused for want of one.
    scan(w.panels()[0], "SN-0001");
    QVERIFY(!w.panels()[0]->running());
    QVERIFY(part<QLabel>(w.panels()[0], "refusalLabel")->text().startsWith("Informe o operador"));
}

void StationWindowTest::inputsBeyondTheRecordsRefusedWhenTyped()
{
    startSim("UNIT1");
    StationWindow &w = open({"UNIT1"}, "ask Tensão da linha (V) in 4.5..6\n");
    FixturePanel *panel = w.panels()[0];
    auto *refusal = part<QLabel>(panel, "refusalLabel");
    const QString tooLong(201, u'7');
    scan(panel, tooLong);
    QVERIFY(!panel->running());
    QVERIFY(refusal->isVisible());
    QVERIFY2(refusal->text().contains("201 caracteres, o registro guarda até 200"),
             qPrintable(refusal->text()));

    // Longer than a field once cut it, kept whole.
    const QString label = "L" + QString(72, u'0');
    panel->serialEdit()->clear();
    scan(panel, label);
    QVERIFY(panel->running());
    QTRY_VERIFY_WITH_TIMEOUT(!questionOf(panel).isEmpty(), 10000);
    auto *value = part<QLineEdit>(panel, "valueEdit");
    QVERIFY(value->hasFocus());
    QTest::keyClicks(value, tooLong);
    QTest::keyClick(value, Qt::Key_Return);
    QVERIFY(refusal->isVisible());
    QVERIFY2(refusal->text().contains("201 caracteres"), qPrintable(refusal->text()));
    QVERIFY(panel->awaitsPrompt() || panel->asking());
    // A decimal comma, as the operator writes it.
    value->clear();
    QTest::keyClicks(value, "5,3");
    QTest::keyClick(value, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 10000);
    QCOMPARE(resultText(panel), QString("✔ APROVADO"));
    QCOMPARE(rows("SELECT r.serial, s.answer, m.value FROM runs r JOIN steps s ON s.run_id = "
                  "r.run_id JOIN measurements m ON m.run_id = s.run_id AND m.seq = s.seq"),
             (QList<QStringList>{{label, "5.3", "5.3"}}));
}

QTEST_MAIN(StationWindowTest)
#include "tst_station_window.moc"

void StationWindowTest::testedAtRadio(const QString &serial, const QByteArray &script)
{
    const QString dir = work_->filePath(QString::number(qHash(script)));
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + "/radio.zs");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(script) == script.size());
    file.close();
    QProcess run;
    run.setProcessEnvironment(environment());
    run.setStandardOutputFile(QProcess::nullDevice());
    run.start(ZENTU_RUN_PATH, {"--port", "UNIT1=" + serial, "--station", "radio", "--operator",
                               "Ana", "--db", dbPath(), file.fileName()});
    QVERIFY(run.waitForFinished(60000));
}

void StationWindowTest::interlock_data()
{
    QTest::addColumn<QList<QByteArray>>("atRadio"); // the unit's runs there, in order
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("why"); // in the panel; empty: tested
    QTest::addRow("never tested there") << QList<QByteArray>{} << "⊘ RECUSADA"
                                        << "Nunca testada no posto radio.";
    QTest::addRow("passed there") << QList<QByteArray>{"getId == 001\n"} << "✔ APROVADO"
                                  << "";
    QTest::addRow("its latest run there failed, after a pass")
        << QList<QByteArray>{"getId == 001\n", "getId == 002\n"} << "⊘ RECUSADA"
        << "O último teste no posto radio reprovou, em ";
}

void StationWindowTest::interlock()
{
    QFETCH(QList<QByteArray>, atRadio);
    QFETCH(QString, word);
    QFETCH(QString, why);
    startSim("UNIT1");
    // The records' file made before the window opens it, as at radio's end of the line.
    {
        ResultsDatabase made;
        QCOMPARE(made.open(dbPath()), QString());
    }
    for (const QByteArray &script : atRadio)
        testedAtRadio("SN-9", script);
    requirements_ = {{"radio.zs", "radio"}};
    StationWindow &w = open({"UNIT1"}, "getId == 001\n");
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-9");
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QCOMPARE(resultText(panel), word);
    const auto here = rows("SELECT status, reason FROM runs WHERE station = 'S1'");
    QCOMPARE(here.size(), 1);
    auto *failures = part<QListWidget>(panel, "failuresList");
    if (why.isEmpty()) {
        QCOMPARE(here[0][0], "complete");
        QCOMPARE(w.counts().tested, 1);
        QCOMPARE(w.counts().refused, 0);
        return;
    }
    // Recorded as a refusal in the records' own words, and not counted as tested.
    QCOMPARE(here[0][0], "refused");
    QVERIFY2(here[0][1].startsWith("SN-9 has not passed radio.zs@radio: "), qPrintable(here[0][1]));
    QCOMPARE(w.counts().tested, 0);
    QCOMPARE(w.counts().refused, 1);
    QVERIFY(w.findChild<QLabel *>("countsLabel")->text().contains("Unidades 0 ·"));
    QVERIFY(w.findChild<QLabel *>("countsLabel")->text().endsWith("Recusadas 1"));
    QCOMPARE(failuresShown(panel).size(), 1);
    QVERIFY2(failures->item(0)->text().startsWith(why), qPrintable(failures->item(0)->text()));
    if (atRadio.size() > 1) {
        // When: the failed run's start, as the operator's clock reads it.
        const auto failed =
            rows("SELECT started_at FROM runs WHERE station = 'radio' ORDER BY started_at DESC");
        const QString day = QDateTime::fromString(failed[0][0], Qt::ISODateWithMs)
                                .toLocalTime()
                                .toString("dd/MM/yyyy");
        QVERIFY2(failures->item(0)->text().contains(day), qPrintable(failures->item(0)->text()));
    }
    QCOMPARE(part<QLabel>(panel, "instructionLabel")->text(), "➜ Leve a unidade ao posto radio.");
    // Scanned again, its refusal is in its history as one, not as an error.
    scan(panel, "SN-9");
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(historyShown(panel).value(1).contains("  RECUSADA  S1 UNIT1"), 10000);
    // Read back from the records, the refusal is the panel's word, not an error.
    auto *recent = w.findChild<QListWidget *>("recentList");
    recent->setFocus();
    recent->setCurrentRow(0);
    auto *history = w.findChild<QListWidget *>("historyList");
    QTRY_VERIFY_WITH_TIMEOUT(history->count() > 0, 10000);
    QVERIFY2(history->item(0)->text().contains("  RECUSADA  S1"),
             qPrintable(history->item(0)->text()));
}

void StationWindowTest::closingWhileTheInterlockLooksUp()
{
    // A server that never answers: the look-up waits on it.
    const SilentServer silent;
    QVERIFY(silent.port);
    startSim("UNIT1");
    requirements_ = {{"radio.zs", "radio"}};
    StationWindow &w =
        open({"UNIT1"}, "getId == 001\n", {}, false,
             QString("postgresql://zentu@127.0.0.1:%1/zentu?connect_timeout=30").arg(silent.port));
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-9");
    QTest::qWait(500);
    QVERIFY(panel->running());
    // The window's thread is free meanwhile, and a stop ends the wait at once.
    QElapsedTimer clock;
    clock.start();
    w.stopAndClose();
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 10000);
    window_.reset();
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rows("SELECT status FROM runs WHERE station = 'S1'"),
             (QList<QStringList>{{"interrupted"}}));
}

void StationWindowTest::zentuRunRefusesTheSameUnitFromTheSameFile()
{
    startSim("UNIT1");
    {
        ResultsDatabase made;
        QCOMPARE(made.open(dbPath()), QString());
    }
    testedAtRadio("SN-8", "getId == 002\n");
    const QString stationFile = work_->filePath("station.conf");
    QFile file(stationFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[station]\nname = S1\nscript = check.zs\nrequires = radio.zs@radio, "
               "other.zs\n[fixture1]\nport = UNIT1\n");
    file.close();
    // The window's requirements as its set-up reads them from that file.
    StartRefusal refusal;
    FrontOptions options;
    options.db = {dbPath()};
    options.operatorAsked = true;
    const MergedSetup merged = mergeStationFile(options, readStationFiles({stationFile}), refusal);
    QVERIFY2(!refusal.refused(), qPrintable(refusal.error));
    requirements_ = merged.requirements;
    StationWindow &w = open({"UNIT1"}, "getId == 001\n");
    scan(w.panels()[0], "SN-8");
    QTRY_VERIFY_WITH_TIMEOUT(!w.panels()[0]->running(), 20000);
    QCOMPARE(resultText(w.panels()[0]), "⊘ RECUSADA");
    QCOMPARE(failuresShown(w.panels()[0]).size(), 2);

    QProcess run;
    run.setProcessEnvironment(environment());
    run.setStandardOutputFile(QProcess::nullDevice());
    run.start(ZENTU_RUN_PATH, {"--station-file", stationFile, "--port", "UNIT1=SN-8", "--operator",
                               "Ana", "--db", dbPath(), writeScript("getId == 001\n")});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE_NE(run.exitCode(), 0);
    const auto refused = rows("SELECT status, reason FROM runs WHERE station = 'S1'");
    QCOMPARE(refused.size(), 2);
    QCOMPARE(refused[0], refused[1]);
    QCOMPARE(refused[0][0], "refused");
}

// What the station file says to do with a failed unit: in the window's panel
// where the unit failed, and after zentu-run's run, and nowhere for a pass.
void StationWindowTest::failInstructionFromTheStationFile()
{
    startSim("UNIT1");
    const QString stationFile = work_->filePath("station.conf");
    QFile file(stationFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[station]\nname = S1\nscript = check.zs\n"
               "on_fail = Separe a unidade na caixa vermelha\n[fixture1]\nport = UNIT1\n");
    file.close();
    StartRefusal refusal;
    FrontOptions options;
    options.operatorAsked = true;
    const MergedSetup merged = mergeStationFile(options, readStationFiles({stationFile}), refusal);
    QVERIFY2(!refusal.refused(), qPrintable(refusal.error));
    onFail_ = merged.onFail;
    StationWindow &w = open({"UNIT1"}, "getId == 002\n");
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-1");
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QCOMPARE(resultText(panel), "✘ REPROVADO");
    QCOMPARE(part<QLabel>(panel, "instructionLabel")->text(),
             "➜ Separe a unidade na caixa vermelha");

    const auto run = [&](const QByteArray &script) {
        QProcess runner;
        runner.setProcessEnvironment(environment());
        runner.setStandardOutputFile(QProcess::nullDevice());
        runner.start(ZENTU_RUN_PATH, {"--station-file", stationFile, "--port", "UNIT1=SN-2",
                                      "--operator", "Ana", writeScript(script)});
        runner.waitForFinished(60000);
        return QString::fromUtf8(runner.readAllStandardError());
    };
    QCOMPARE(run("getId == 002\n"),
             "zentu-run: SN-2 on UNIT1 failed: Separe a unidade na caixa vermelha\n");
    QCOMPARE(run("getId == 001\n"), QString());
}

// A unit scanned shows its earlier runs, wherever the records hold them, but
// not the run it starts.
void StationWindowTest::scannedUnitsHistoryFromEveryStation()
{
    startSim("UNIT1");
    {
        ResultsDatabase made;
        QCOMPARE(made.open(dbPath()), QString());
    }
    testedAtRadio("SN-9", "getId == 002\n");
    StationWindow &w = open({"UNIT1"}, "getId == 001\n");
    FixturePanel *panel = w.panels()[0];
    QCOMPARE(historyShown(panel), QStringList());
    scan(panel, "SN-9");
    QTRY_COMPARE_WITH_TIMEOUT(historyShown(panel).value(0),
                              "Histórico nos registros deste posto:", 10000);
    QCOMPARE(historyShown(panel).size(), 2);
    const QString radio = historyShown(panel)[1];
    QVERIFY2(radio.contains("  REPROVADO  radio UNIT1  (simulador)\n  linha 1: getId == 002 — "
                            "falhou '001'"),
             qPrintable(radio));
    // Beside the result, and the next time with this station's run before radio's.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QCOMPARE(historyShown(panel).size(), 2);
    scan(panel, "SN-9");
    QTRY_COMPARE_WITH_TIMEOUT(historyShown(panel).size(), 3, 10000);
    QVERIFY(historyShown(panel)[1].contains("  APROVADO  S1 UNIT1"));
    QCOMPARE(historyShown(panel)[2], radio);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    scan(panel, "SN-10");
    QTRY_COMPARE_WITH_TIMEOUT(historyLookedUp(panel),
                              QStringList{"Histórico nos registros deste posto: nenhum."}, 10000);
    // Nothing before it: the result keeps the panel.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QCOMPARE(historyShown(panel), QStringList());
}

// A server that takes the connection and never answers holds neither the
// unit, nor the window, nor its closing; the file's runs are shown once the
// server is given up, saying so.
void StationWindowTest::historyFromAServerThatNeverAnswers()
{
    const SilentServer silent;
    QVERIFY(silent.port);
    startSim("UNIT1");
    const QString silentUri =
        QString("postgresql://zentu@127.0.0.1:%1/zentu?connect_timeout=%2").arg(silent.port);
    StationWindow &w = open({"UNIT1"}, "getId == 001\n", {}, false, silentUri.arg(2));
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-1");
    QCOMPARE(historyShown(panel), QStringList{"Histórico: consultando…"});
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        historyLookedUp(panel).value(0).startsWith(
            "Histórico nos registros deste posto (servidor central inalcançável"),
        20000);
    // The unit picked in the side list: asked the same way, the window free meanwhile.
    auto *recent = w.findChild<QListWidget *>("recentList");
    auto *caption = w.findChild<QLabel *>("historyCaption");
    auto *history = w.findChild<QListWidget *>("historyList");
    recent->setFocus();
    recent->setCurrentRow(0);
    QCOMPARE(caption->text(), "&Histórico de SN-1: consultando…");
    QCOMPARE(history->count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        caption->text().startsWith(
            "&Histórico de SN-1 nos registros deste posto (servidor central inalcançável"),
        20000);
    QCOMPARE(history->count(), 1);
    QVERIFY(history->item(0)->text().contains("  APROVADO  S1 UNIT1"));
    window_.reset();

    // Closed while a look-up waits out a long connect timeout: at once.
    StationWindow &again = open({"UNIT1"}, "getId == 001\n", {}, false, silentUri.arg(60));
    scan(again.panels()[0], "SN-2");
    QTRY_VERIFY_WITH_TIMEOUT(!again.panels()[0]->running(), 20000);
    QCOMPARE(historyLookedUp(again.panels()[0]), QStringList{"Histórico: consultando…"});
    auto *againRecent = again.findChild<QListWidget *>("recentList");
    againRecent->setFocus();
    againRecent->setCurrentRow(1);
    QCOMPARE(again.findChild<QLabel *>("historyCaption")->text(),
             "&Histórico de SN-1: consultando…");
    QElapsedTimer clock;
    clock.start();
    again.close();
    window_.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// With a server, another station's runs come from it, and this station's
// own once each, whether the server has them yet or not.
void StationWindowTest::historyFromTheServerHoldsOtherStations()
{
    PgServer server;
    if (const QString why = server.start(); !why.isEmpty())
        QSKIP(qPrintable("no PostgreSQL server could be started: " + why));
    const auto restore = passFileFor(server.writePassFile(work_->path()));
    startSim("UNIT1");
    QProcess radio;
    radio.setProcessEnvironment(environment());
    radio.setStandardOutputFile(QProcess::nullDevice());
    radio.start(ZENTU_RUN_PATH,
                {"--port", "UNIT1=SN-5", "--station", "radio", "--db", work_->filePath("radio.db"),
                 "--db", server.uri(), writeScript("getId == 002\n")});
    QVERIFY(radio.waitForFinished(60000));
    QCOMPARE(radio.exitCode(), 1);

    StationWindow &w = open({"UNIT1"}, "getId == 001\n", {}, false, server.uri());
    FixturePanel *panel = w.panels()[0];
    scan(panel, "SN-5");
    QTRY_COMPARE_WITH_TIMEOUT(historyShown(panel).value(0), "Histórico na linha:", 15000);
    QCOMPARE(historyShown(panel).size(), 2);
    QVERIFY2(historyShown(panel)[1].contains("  REPROVADO  radio UNIT1"),
             qPrintable(historyShown(panel)[1]));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    scan(panel, "SN-5");
    QTRY_COMPARE_WITH_TIMEOUT(historyShown(panel).size(), 3, 15000);
    QCOMPARE(historyShown(panel)[0], "Histórico na linha:");
    QVERIFY(historyShown(panel)[1].contains("  APROVADO  S1 UNIT1"));
    QVERIFY(historyShown(panel)[2].contains("  REPROVADO  radio UNIT1"));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    // The side list says the same of the unit picked there.
    auto *recent = w.findChild<QListWidget *>("recentList");
    auto *history = w.findChild<QListWidget *>("historyList");
    recent->setFocus();
    recent->setCurrentRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(w.findChild<QLabel *>("historyCaption")->text(),
                              "&Histórico de SN-5 na linha:", 15000);
    QCOMPARE(history->count(), 3);
    QVERIFY(history->item(0)->text().contains("  APROVADO  S1 UNIT1"));
    QVERIFY(history->item(2)->text().contains("  REPROVADO  radio UNIT1"));
    // Gone before the server, which waits for its clients to leave.
    window_.reset();
}
