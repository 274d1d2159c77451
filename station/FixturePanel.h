// One fixture's panel: its serial field, its unit's run as it goes, and the
// result kept until the next serial is scanned into it. The panel drives its
// own engine from the event loop; the window decides whether a serial runs.
#pragma once

#include "front/Interlock.h"
#include "front/StationFile.h"
#include "run/Engine.h"

#include <QFrame>
#include <QTimer>

#include <memory>

class QLineEdit;
class QListWidget;
class QSocketNotifier;

namespace Ui {
class FixturePanel;
}

class FixturePanel : public QFrame, public RunListener
{
    Q_OBJECT

public:
    // number: its place on the station, from 1; 1 to 9 get Alt+number.
    FixturePanel(const Fixture &fixture, int number, QWidget *parent = nullptr);
    ~FixturePanel() override;

    const Fixture &fixture() const { return fixture_; }
    bool running() const { return engine_ != nullptr; }
    // Ready for the next serial: nothing runs here.
    bool idle() const { return !running(); }
    bool asking() const { return asking_; }
    QLineEdit *serialEdit() const;
    // Where the keyboard belongs in this panel now.
    QWidget *focusTarget() const;

    // The unit's run: plan.ports and labels are set here; records (may be
    // none, must outlive the run) hear every event before the panel does.
    void start(const QString &serial, RunPlan plan, RunListener *records);
    // Its run is interrupted (recorded so).
    void stop();
    // Closing: the run is interrupted; a second call kills at once.
    void stopForClosing();
    // The serial is not run: why, in the panel.
    void refuse(const QString &why);
    // The unit waiting for the interlock may be tested; or not, for why
    // (the records' words), shown as shown with what to do.
    void admitUnit();
    void refuseUnit(const QString &why, const QString &shown, const QString &todo);
    // Base point size; the result word and the buttons scale from it.
    void setScale(double pointSize);
    // This panel is where the next label scanned goes: marked so among eight.
    void setNext(bool next);
    bool isNext() const { return next_; }
    // What the operator does with a unit that did not pass; empty: the usual words.
    void setFailInstruction(const QString &text) { failInstruction_ = text; }
    // The unit's earlier runs, under a caption that says where they come from.
    void showLineHistory(const QString &caption, const QStringList &runs);
    // A prompt waits here for its yes or no.
    bool awaitsPrompt() const
    {
        return asking_ && question_.kind == OperatorQuestion::Kind::Prompt;
    }
    // The prompt's answer, as its buttons give it.
    void answerPrompt(bool passed);

signals:
    // Return in the serial field, with what was scanned.
    void scanned(const QString &serial);
    // The unit's run is over and its worker gone.
    void unitEnded(const UnitRun &run);
    // The panel's engine is gone: nothing of it runs.
    void engineDone();
    // A question of its run waits for the operator, or no longer does.
    void askingChanged(bool asking);

public:
    // What its engine tells it, as any listener.
    void portStarted(const UnitRun &run) override;
    void unitRead(const UnitRun &run) override;
    void step(const StepRecord &step) override;
    void operatorAsked(const OperatorQuestion &question) override;
    void runEnded(const UnitRun &run) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fitResultWord();

    void process();
    void showRunning();
    void showResult(const UnitRun &run);
    void answer(const OperatorAnswer &answer);
    void setAsking(bool asking);
    void updateSerialField(); // enabled while nothing runs
    void listLineHistory(QListWidget *list, int from);

    std::unique_ptr<Ui::FixturePanel> ui;
    Fixture fixture_;
    int number_;
    double resultPointSize_ = 0; // the word's size when the panel is wide enough
    QString caption_;
    std::unique_ptr<Listeners> listeners_;
    std::unique_ptr<Engine> engine_;
    QSocketNotifier *notifier_ = nullptr;
    QTimer timeout_;
    const Script *script_ = nullptr;
    int stepsDone_ = 0;
    QString serial_;
    OperatorQuestion question_;
    bool asking_ = false;
    bool next_ = false;
    QString failInstruction_;
    QString refusalShown_, refusalTodo_; // the interlock's, for the run it ends
    QStringList lineHistory_;            // the unit's earlier runs, their caption first
    int failuresShown_ = 0;              // the result's own lines above them
};

// True when the keyboard is where an operator types: a serial field, a
// question's value or its buttons. Nothing takes it from there.
bool keyboardBusy(const QWidget *focused);

// The word a run came to, as the station shows it: APROVADO, REPROVADO,
// ERRO, INCOMPLETO, RECUSADA, or INTERROMPIDO for one stopped before its end.
QString resultWord(RunResult result, RunStatus status);
inline QString resultWord(const UnitRun &run)
{
    return resultWord(run.result(), run.status);
}
// A note of the engine's ("no answer", "line dead") in Portuguese.
QString shownNote(const QString &note);
// An ask's expectation (in 4..6) in Portuguese ("de 4 a 6").
QString shownExpectation(const ExpectedAnswer &expected);
// One step that did not pass, for a person: its line, the step, the answer, the limits.
QString failedStepText(const StepRecord &step);

// Why the interlock refused a unit, one line a requirement, in Portuguese.
QString shownLacks(const QList<Lack> &lacks);
// What the operator does with it.
QString lacksRemedy(const QList<Lack> &lacks);
