/*
 * Runs one fixture's panel: the serial field emits scanned for a label read on an idle panel, and
 * start then gives the panel its own Engine for this one port until the run ends. The engine's
 * descriptor wakes process through a socket notifier, and a single-shot timer wakes it for the
 * engine's deadlines; process passes events to the listeners, this panel among them, whose
 * callbacks move between the idle, running, prompt and result pages. Questions are answered
 * through answer only while asking_ is set, and the free functions turn results, notes and lacks
 * into the operator's Portuguese words.
 */
#include "FixturePanel.h"

#include "model/EngineNote.h"
#include "model/ShownText.h"
#include "records/Schema.h"
#include "ui_FixturePanel.h"

#include <QApplication>
#include <QHash>
#include <QKeySequence>
#include <QListWidget>
#include <QPainter>
#include <QShortcut>
#include <QSocketNotifier>

namespace {

// The mark of the panel the next label goes to.
const QColor NextColour(0x0b, 0x57, 0xd0);

// word always starts with a one-character sign and a space, which resultWord and the accessible
// description cut off with mid(2).
struct Look
{
    QString word;
    const char *background;
};

// Told apart by the word and its sign, the colour only adds to them. A run
// the operator or a stop cut short shows so, whatever its steps so far came to.
Look lookOf(RunResult result, RunStatus status)
{
    // Interrupted is checked before the result, so an interrupted run whose steps so far all
    // passed still shows INTERROMPIDO.
    if (status == RunStatus::Interrupted)
        return {QStringLiteral("■ INTERROMPIDO"), "#5a5a5a"};
    switch (result) {
    case RunResult::Pass:
        return {QStringLiteral("✔ APROVADO"), "#1e7b34"};
    case RunResult::Fail:
        return {QStringLiteral("✘ REPROVADO"), "#b3261e"};
    // Error leaves the switch and takes the shared ERRO look below, as does any value the switch
    // does not name.
    case RunResult::Error:
        break;
    case RunResult::Incomplete:
        return {QStringLiteral("■ INCOMPLETO"), "#5a5a5a"};
    case RunResult::Refused:
        // Not tested, so neither a pass nor a failure.
        return {QStringLiteral("⊘ RECUSADA"), "#6a1b9a"};
    }
    return {QStringLiteral("⚠ ERRO"), "#9a4d00"};
}

} // namespace

bool keyboardBusy(const QWidget *focused)
{
    // True while the focus sits in a field or button that typing or a keystroke would act on;
    // operatorAsked leaves such focus where it is, so a scan going into another panel is not
    // broken off.
    static const QStringList busy = {"serialEdit", "valueEdit", "passButton", "failButton"};
    return focused && focused->isEnabled() && focused->isVisible() &&
           busy.contains(focused->objectName());
}

QString resultWord(RunResult result, RunStatus status)
{
    // Example: the look "✔ APROVADO" gives "APROVADO", the sign and its space dropped.
    return lookOf(result, status).word.mid(2);
}

// The engine's notes, in the operator's words; others as they are.
QString shownNote(const QString &note)
{
    // Notes the engine names become fixed phrases; any other text, and a known note the switch
    // does not list, goes through shownText.
    const std::optional<EngineNote> known = engineNote(note);
    if (!known)
        return shownText(note);
    switch (*known) {
    case EngineNote::NoAnswer:
        return QStringLiteral("sem resposta");
    case EngineNote::LineDead:
        return QStringLiteral("linha caiu");
    case EngineNote::Refused:
        return QStringLiteral("recusado");
    case EngineNote::NotANumber:
        return QStringLiteral("não é um número");
    case EngineNote::NotADottedVersion:
        return QStringLiteral("não é uma versão");
    case EngineNote::StoppedAtFirstFailure:
        return QStringLiteral("parou na primeira falha");
    }
    return shownText(note);
}

QString shownExpectation(const ExpectedAnswer &expected)
{
    switch (expected.kind) {
    case ExpectedAnswer::Kind::None:
        break;
    case ExpectedAnswer::Kind::Equals:
        return QStringLiteral("igual a %1").arg(expected.text);
    case ExpectedAnswer::Kind::Matches:
        return QStringLiteral("no padrão %1").arg(expected.text);
    case ExpectedAnswer::Kind::Within:
        // Reads "de 0 a 5 V" with a unit and "de 0 a 5" without one.
        return QStringLiteral("de %1 a %2").arg(expected.low, expected.high) +
               (expected.unit.isEmpty() ? QString() : u' ' + expected.unit);
    case ExpectedAnswer::Kind::AtLeastVersion:
        return QStringLiteral("no mínimo %1").arg(expected.low);
    }
    return {};
}

// The runner's words for a judged answer (a prompt's pass or fail, a
// device's true or false), in the operator's; other answers as they came.
QString shownAnswer(const QString &answer)
{
    // Built once; a lookup that misses quotes the answer, so "true" shows as verdadeiro but 12
    // shows as '12'.
    static const QHash<QString, QString> words = {
        {outcomeName(StepOutcome::Pass), QStringLiteral("sim")},
        {outcomeName(StepOutcome::Fail), QStringLiteral("não")},
        {QStringLiteral("true"), QStringLiteral("verdadeiro")},
        {QStringLiteral("false"), QStringLiteral("falso")},
    };
    const auto word = words.constFind(answer);
    return word != words.cend() ? *word : QStringLiteral("'%1'").arg(shownText(answer));
}

QString failedStepText(const StepRecord &s)
{
    QString text =
        QStringLiteral("Linha %1: %2 — %3")
            .arg(s.line)
            .arg(shownText(s.step), s.outcome == StepOutcome::Error ? QStringLiteral("erro")
                                                                    : QStringLiteral("falhou"));
    if (!s.answer.isEmpty())
        text += QStringLiteral("\nresposta: %1").arg(shownAnswer(s.answer)) + s.shownUnit();
    // Only one of these is added: measured limits first (a lower bound alone when high is empty),
    // then a typed expectation, then a bare expected text, where a bare pass or true goes through
    // shownAnswer so it reads sim or verdadeiro like the answer before it.
    if (s.measured && !s.high.isEmpty())
        text += QStringLiteral(", limites %1..%2").arg(s.low, s.high) +
                (s.unit.isEmpty() ? QString() : u' ' + s.unit);
    else if (s.measured)
        text += QStringLiteral(", mínimo %1").arg(s.low);
    else if (s.expects.kind != ExpectedAnswer::Kind::None)
        text += QStringLiteral(", esperado %1").arg(shownText(shownExpectation(s.expects)));
    else if (!s.expected.isEmpty())
        text += QStringLiteral(", esperado %1")
                    .arg(s.expected == outcomeName(StepOutcome::Pass) || s.expected == u"true"
                             ? shownAnswer(s.expected)
                             : shownText(s.expected));
    // The engine's note goes last, in brackets, in the operator's words.
    if (!s.note.isEmpty())
        text += QStringLiteral(" (%1)").arg(shownNote(s.note));
    return text;
}

FixturePanel::FixturePanel(const Fixture &fixture, int number, QWidget *parent)
    : QFrame(parent), ui(std::make_unique<Ui::FixturePanel>()), fixture_(fixture), number_(number)
{
    ui->setupUi(this);
    // Names from a station file or a command line, shown as text whatever they hold.
    caption_ = shownText(fixture.name == fixture.port
                             ? fixture.port
                             : QStringLiteral("%1 (%2)").arg(fixture.name, fixture.port));
    // Alt+number is a shortcut of the panel's, not the label's mnemonic: a
    // label's mnemonic clicks a button it leads to, and would answer a question.
    ui->fixtureLabel->setTextFormat(Qt::RichText);
    // The number is underlined only up to 9, the numbers that get an Alt shortcut below; the
    // caption is HTML-escaped because the label shows rich text.
    ui->fixtureLabel->setText(
        QStringLiteral("%1&nbsp;&nbsp;%2")
            .arg(number <= 9 ? QStringLiteral("<u>%1</u>").arg(number) : QString::number(number),
                 caption_.toHtmlEscaped()));
    if (number <= 9) {
        // Key_0 plus the number: panel 3 gets Alt+3, which moves the keyboard to wherever
        // focusTarget says.
        auto *go = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + number)), this);
        connect(go, &QShortcut::activated, this,
                [this] { focusTarget()->setFocus(Qt::ShortcutFocusReason); });
    }
    setAccessibleName(QStringLiteral("Berço %1: %2").arg(number).arg(caption_));
    // Each control says which fixture it belongs to: eight panels read alike otherwise.
    for (QWidget *control : findChildren<QWidget *>())
        if (!control->accessibleName().isEmpty())
            control->setAccessibleName(
                QStringLiteral("%1, berço %2").arg(control->accessibleName()).arg(number));
    // The panel starts on the idle page with no refusal or instruction showing.
    ui->refusalLabel->hide();
    ui->instructionLabel->hide();
    ui->pages->setCurrentWidget(ui->idlePage);

    // Enter does nothing on a blank field or a panel that is not idle; otherwise the trimmed
    // serial goes out in scanned, and starting a run is left to whoever receives it.
    connect(ui->serialEdit, &QLineEdit::returnPressed, this, [this] {
        const QString serial = ui->serialEdit->text().trimmed();
        if (!serial.isEmpty() && idle())
            emit scanned(serial);
    });
    // Editing the serial hides a refusal shown for the one read before it.
    connect(ui->serialEdit, &QLineEdit::textEdited, ui->refusalLabel, &QWidget::hide);
    connect(ui->stopButton, &QPushButton::clicked, this, &FixturePanel::stop);
    connect(ui->promptStopButton, &QPushButton::clicked, this, &FixturePanel::stop);
    // Each answer only to its kind of question: a late click never answers the next one.
    const auto givePrompt = [this](bool passed) {
        if (question_.kind == OperatorQuestion::Kind::Prompt)
            answer({passed, {}});
    };
    connect(ui->passButton, &QPushButton::clicked, this, [givePrompt] { givePrompt(true); });
    connect(ui->failButton, &QPushButton::clicked, this, [givePrompt] { givePrompt(false); });
    const auto giveValue = [this] {
        const QString value = ui->valueEdit->text().trimmed();
        // A value answers only an Ask question, and input that trims to nothing is ignored.
        if (question_.kind != OperatorQuestion::Kind::Ask || value.isEmpty())
            return;
        // Refused here, where it can be typed again: an answer no record
        // holds would pass its step and then lose the whole run.
        if (const int most = recordedChars(Record::Steps, "answer");
            most > 0 && value.size() > most) {
            // Example: with a limit of 32 and 40 characters typed, the refusal names 40 and 32 and
            // the text is selected for typing again; a limit of 0 or less refuses nothing.
            refuse(QStringLiteral("Resposta recusada: %1 caracteres, o registro guarda até %2. "
                                  "Digite de novo.")
                       .arg(value.size())
                       .arg(most));
            ui->valueEdit->selectAll();
            return;
        }
        // A refusal left from an earlier try is hidden before the answer goes to the engine.
        ui->refusalLabel->hide();
        answer({false, value});
    };
    connect(ui->valueButton, &QPushButton::clicked, this, giveValue);
    connect(ui->valueEdit, &QLineEdit::returnPressed, this, giveValue);
    // S and N are the window's to give (answerPrompt): it tells a key
    // pressed from a label's letters typed by a scanner.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr,
                                 Qt::WidgetWithChildrenShortcut);
    // Escape stops a running panel, and on a panel that is not running clears a half-typed serial
    // and its refusal; WidgetWithChildrenShortcut keeps it to the panel holding the focus.
    connect(escape, &QShortcut::activated, this, [this] {
        if (running())
            stop();
        else {
            ui->serialEdit->clear();
            ui->refusalLabel->hide();
        }
    });
    // Single shot: process restarts it after each call with the engine's next deadline.
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, &FixturePanel::process);
    // Sets the serial field's enabled state for the panel before any run.
    updateSerialField();
}

FixturePanel::~FixturePanel()
{
    // The engine's destructor kills and waits for a worker still running.
    delete notifier_;
    // The notifier goes before the engine, so nothing is left watching the engine's descriptor
    // while the engine is torn down.
    engine_.reset();
}

QLineEdit *FixturePanel::serialEdit() const
{
    return ui->serialEdit;
}

QWidget *FixturePanel::focusTarget() const
{
    // Where the keyboard belongs in the panel's present state; both the Alt shortcut and
    // operatorAsked send it here.
    if (!running())
        return ui->serialEdit;
    if (asking_)
        return question_.kind == OperatorQuestion::Kind::Ask ? static_cast<QWidget *>(ui->valueEdit)
                                                             : ui->passButton;
    return ui->stopButton;
}

void FixturePanel::updateSerialField()
{
    // A field disabled with the keyboard in it hands it down the tab chain;
    // the window says where it goes instead.
    if (running() && ui->serialEdit->hasFocus())
        ui->serialEdit->clearFocus();
    // Enabled exactly while no run is in progress, so a label cannot be scanned into a busy panel.
    ui->serialEdit->setEnabled(!running());
}

void FixturePanel::setScale(double pointSize)
{
    QFont base = font();
    base.setPointSizeF(pointSize);
    setFont(base);
    // resultPointSize_ stays 0 until the first call here, and fitResultWord does nothing before
    // then.
    resultPointSize_ = pointSize * 3.5;
    fitResultWord();
    QFont title = base;
    title.setPointSizeF(pointSize * 1.15);
    title.setBold(true);
    ui->fixtureLabel->setFont(title);
    QFont serial = base;
    serial.setPointSizeF(pointSize * 1.3);
    ui->serialEdit->setFont(serial);
    ui->valueEdit->setFont(serial);
    ui->questionLabel->setFont(title);
    ui->instructionLabel->setFont(title);
    // The unit's serial read from where the result is.
    QFont unit = title;
    unit.setPointSizeF(pointSize * 1.6);
    ui->resultUnitLabel->setFont(unit);
    for (QPushButton *b : {ui->passButton, ui->failButton}) {
        b->setFont(title);
        // Button height follows the scale: at 10 points the pass and fail buttons are at least 40
        // pixels high.
        b->setMinimumHeight(int(pointSize * 4));
    }
    // A few runs in sight; the result above keeps the panel.
}

void FixturePanel::showLineHistory(const QString &caption, const QStringList &runs)
{
    // The caption becomes the first entry, which listLineHistory shows in bold.
    lineHistory_ = QStringList{caption} + runs;
    listLineHistory(ui->lineHistoryList, 0);
    // On the result page the history sits below the failures, so only the part past failuresShown_
    // is rewritten.
    if (ui->pages->currentWidget() == ui->resultPage)
        listLineHistory(ui->failuresList, failuresShown_);
}

// Below what list holds before from: the caption first, in bold, then the runs.
void FixturePanel::listLineHistory(QListWidget *list, int from)
{
    // Items from index from onward are deleted; those before it, such as listed failures, stay.
    while (list->count() > from)
        delete list->takeItem(list->count() - 1);
    // Beside a result only runs earn the room: the word keeps the rest.
    const bool shown = list == ui->lineHistoryList || lineHistory_.size() > 1;
    for (qsizetype i = 0; shown && i < lineHistory_.size(); ++i) {
        auto *item = new QListWidgetItem(lineHistory_[i], list);
        if (i == 0) {
            QFont bold = font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
    // An empty list is hidden so it takes no room.
    list->setVisible(list->count() > 0);
}

void FixturePanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitResultWord();
}

// As large as the panel lets the longest word be, so eight panels on a small
// screen each still show theirs whole, on one line.
void FixturePanel::fitResultWord()
{
    if (resultPointSize_ <= 0)
        return;
    QFont big = font();
    big.setBold(true);
    big.setPointSizeF(resultPointSize_);
    const int room = ui->pages->width() - 24;
    // Measured on INTERROMPIDO, the longest of lookOf's words, so each result fits at the same
    // size.
    const int longest = QFontMetrics(big).horizontalAdvance(QStringLiteral("■ INTERROMPIDO"));
    if (room > 0 && longest > room)
        big.setPointSizeF(std::max(resultPointSize_ * room / longest, font().pointSizeF()));
    ui->resultLabel->setFont(big);
}

void FixturePanel::refuse(const QString &why)
{
    ui->refusalLabel->setText(why);
    ui->refusalLabel->setStyleSheet(QStringLiteral("color: #b3261e; font-weight: bold;"));
    ui->refusalLabel->show();
    // The serial is selected so the next scan replaces it.
    ui->serialEdit->selectAll();
}

void FixturePanel::admitUnit()
{
    // With no engine, admitting or refusing does nothing: both only reach a run that is in
    // progress.
    if (engine_)
        engine_->admit(fixture_.port);
}

void FixturePanel::refuseUnit(const QString &why, const QString &shown, const QString &todo)
{
    if (!engine_)
        return;
    // Kept for showResult, which shows them when the run ends as Refused.
    refusalShown_ = shown;
    refusalTodo_ = todo;
    engine_->refuse(fixture_.port, why);
}

void FixturePanel::start(const QString &serial, RunPlan plan, RunListener *records)
{
    // A start on a panel already running is ignored.
    if (running())
        return;
    serial_ = serial;
    lineHistory_.clear();
    listLineHistory(ui->lineHistoryList, 0);
    script_ = plan.script;
    stepsDone_ = 0;
    asking_ = false;
    refusalShown_.clear();
    refusalTodo_.clear();
    // Whatever the plan named, the run covers only this panel's port, labelled with the scanned
    // serial, as one job, and keeps its steps for showResult to list.
    plan.ports = {fixture_.port};
    plan.labels = {{fixture_.port, serial}};
    plan.jobs = 1;
    plan.keepSteps = true;
    // A fresh Listeners for each run: the engine is built on it, and process drops the engine
    // before the listeners.
    listeners_ = std::make_unique<Listeners>();
    if (records)
        listeners_->add(records);
    listeners_->add(static_cast<RunListener *>(this));
    ui->refusalLabel->hide();
    ui->failuresList->clear();
    engine_ = std::make_unique<Engine>(plan, *listeners_);
    // Parented to the panel; process schedules its deletion at the run's end and the destructor
    // deletes one still left.
    notifier_ = new QSocketNotifier(engine_->descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FixturePanel::process);
    showRunning();
    updateSerialField();
    engine_->start();
    // A worker that would not start ends the run at once.
    process();
}

void FixturePanel::process()
{
    if (!engine_)
        return;
    engine_->process();
    // Until done, the timer waits for the engine's next deadline, capped at a second, so a 2500 ms
    // wait makes process run again after 1000; max means no deadline, and only the descriptor
    // wakes the panel.
    if (!engine_->done()) {
        const auto wait = engine_->timeout();
        if (wait == std::chrono::milliseconds::max())
            timeout_.stop();
        else
            timeout_.start(std::min<qint64>(wait.count(), 1000));
        return;
    }
    timeout_.stop();
    // Listeners hear finished before the engine goes; the notifier is disabled and deleted later,
    // since process may be running from its own activated signal.
    listeners_->finished(engine_->summary().interrupted);
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
    engine_.reset();
    listeners_.reset();
    // A question still open when the run ended is dropped, which emits askingChanged(false).
    setAsking(false);
    updateSerialField();
    emit engineDone();
}

void FixturePanel::stop()
{
    if (engine_)
        engine_->stop(fixture_.port);
}

void FixturePanel::stopForClosing()
{
    if (engine_)
        engine_->stopAll();
}

void FixturePanel::showRunning()
{
    ui->pages->setCurrentWidget(ui->runningPage);
    ui->unitLabel->setText(QStringLiteral("Unidade %1").arg(shownText(serial_)));
    // With no script the total is 0, and the bar's range is kept at 0 to 1 so it does not turn
    // into a busy indicator.
    const int total = script_ ? int(script_->steps.size()) : 0;
    ui->progressBar->setRange(0, std::max(total, 1));
    ui->progressBar->setValue(stepsDone_);
    // Example: 2 of 5 steps done shows "Passo 3 de 5"; with all 5 done min holds it at 5.
    ui->stepLabel->setText(
        QStringLiteral("Passo %1 de %2").arg(std::min(stepsDone_ + 1, total)).arg(total));
    // Steps run in the script's order: the next one is the one running.
    ui->stepTextLabel->setText(
        script_ && stepsDone_ < total ? shownText(script_->steps[stepsDone_].source) : QString());
}

void FixturePanel::portStarted(const UnitRun &)
{
    showRunning();
}

void FixturePanel::unitRead(const UnitRun &run)
{
    if (!run.firmware.isEmpty())
        ui->unitLabel->setText(QStringLiteral("Unidade %1 — firmware %2")
                                   .arg(shownText(serial_), shownText(run.firmware)));
}

void FixturePanel::step(const StepRecord &)
{
    // While a question is up the prompt page stays; the count still goes up and shows at the next
    // showRunning.
    ++stepsDone_;
    if (!asking_)
        showRunning();
}

void FixturePanel::operatorAsked(const OperatorQuestion &question)
{
    question_ = question;
    setAsking(true);
    const bool ask = question.kind == OperatorQuestion::Kind::Ask;
    // For an Ask with an expectation, the expected answer shows in brackets on a second line.
    ui->questionLabel->setText(
        ask && question.expected.kind != ExpectedAnswer::Kind::None
            ? QStringLiteral("%1\n(%2)")
                  .arg(shownText(question.text), shownText(shownExpectation(question.expected)))
            : shownText(question.text));
    // Pass and fail buttons for a prompt, a value field for an Ask, never both.
    ui->passButton->setVisible(!ask);
    ui->failButton->setVisible(!ask);
    ui->valueEdit->setVisible(ask);
    ui->valueButton->setVisible(ask);
    ui->valueEdit->clear();
    ui->pages->setCurrentWidget(ui->promptPage);
    updateSerialField();
    // A label half scanned into a serial field must not end in this panel's
    // buttons, nor one question's answer in another's.
    if (!keyboardBusy(window()->focusWidget()))
        focusTarget()->setFocus(Qt::OtherFocusReason);
}

void FixturePanel::answerPrompt(bool passed)
{
    if (awaitsPrompt())
        answer({passed, {}});
}

void FixturePanel::setNext(bool next)
{
    // Nothing is redrawn when the state does not change.
    if (std::exchange(next_, next) == next)
        return;
    // Said where the label goes, and framed to be found from across the
    // bench; drawn, not styled: a style sheet would drop the panel's fonts.
    ui->serialCaption->setText(next ? QStringLiteral("▶ PRÓXIMA LEITURA AQUI — Nº de série:")
                                    : QStringLiteral("Nº de série:"));
    QFont caption = font();
    caption.setBold(next);
    ui->serialCaption->setFont(caption);
    ui->serialCaption->setAutoFillBackground(next);
    // Taken fresh from the application's palette for the label, so clearing next restores its
    // ordinary colours.
    QPalette colours = QApplication::palette(ui->serialCaption);
    if (next) {
        colours.setColor(QPalette::Window, NextColour);
        colours.setColor(QPalette::WindowText, Qt::white);
    }
    ui->serialCaption->setPalette(colours);
    update();
}

void FixturePanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (!next_)
        return;
    QPainter painter(this);
    painter.setPen(QPen(NextColour, 4));
    // A 4-pixel frame inset by 2, so the whole pen stays inside the panel.
    painter.drawRect(rect().adjusted(2, 2, -2, -2));
}

void FixturePanel::setAsking(bool asking)
{
    // askingChanged is emitted only when the state really changes.
    if (std::exchange(asking_, asking) != asking)
        emit askingChanged(asking);
}

void FixturePanel::answer(const OperatorAnswer &answer)
{
    // With no run or no question open the answer is dropped, so a click after the run ends does
    // nothing.
    if (!engine_ || !asking_)
        return;
    setAsking(false);
    engine_->answer(fixture_.port, answer);
    showRunning();
    updateSerialField();
}

void FixturePanel::runEnded(const UnitRun &run)
{
    showResult(run);
    emit unitEnded(run);
}

void FixturePanel::showResult(const UnitRun &run)
{
    const Look look = lookOf(run.result(), run.status);
    ui->resultLabel->setText(look.word);
    // The accessible description drops the sign, so only the word is read out.
    ui->resultLabel->setAccessibleDescription(look.word.mid(2));
    ui->resultLabel->setStyleSheet(
        QStringLiteral("color: white; background: %1; padding: 8px; border-radius: 6px;")
            .arg(QLatin1String(look.background)));
    // A refused unit was not tested, so it shows no step count.
    if (run.status == RunStatus::Refused)
        ui->resultUnitLabel->setText(
            QStringLiteral("%1\nnão testada").arg(shownText(run.serial())));
    else
        ui->resultUnitLabel->setText(QStringLiteral("%1\n%2 de %3 passos passaram")
                                         .arg(shownText(run.serial()))
                                         .arg(run.stepCount - run.failed - run.errors)
                                         .arg(script_ ? script_->steps.size() : run.stepCount));
    // What to do with the unit in hand, where a unit did not pass.
    QString todo;
    // A pass, and an incomplete run that was not interrupted, get no instruction, and the label is
    // hidden.
    if (run.status == RunStatus::Refused)
        todo = refusalTodo_.isEmpty() ? QStringLiteral("Unidade não testada.") : refusalTodo_;
    else if (run.status != RunStatus::Interrupted && run.result() == RunResult::Fail)
        todo = failInstruction_.isEmpty() ? QStringLiteral("Separe a unidade como reprovada.")
                                          : shownText(failInstruction_);
    else if (run.status != RunStatus::Interrupted && run.result() == RunResult::Error)
        todo = QStringLiteral("Confira a unidade no berço e o cabo, e leia a etiqueta de novo.");
    else if (run.status == RunStatus::Interrupted)
        todo = QStringLiteral("Teste interrompido: leia a etiqueta de novo para testar.");
    ui->instructionLabel->setText(todo.isEmpty() ? QString() : QStringLiteral("➜ ") + todo);
    ui->instructionLabel->setVisible(!todo.isEmpty());
    ui->failuresList->clear();
    // A refusal's own lines take the place of the abort reason.
    if (run.status == RunStatus::Refused && !refusalShown_.isEmpty())
        ui->failuresList->addItems(refusalShown_.split(u'\n'));
    else if (!run.reason.isEmpty() &&
             (run.status == RunStatus::Aborted || run.status == RunStatus::Refused))
        ui->failuresList->addItem(QStringLiteral("Teste abortado: %1").arg(shownNote(run.reason)));
    // Every step that is not ok is listed under the failures, whatever the run's status.
    for (const StepRecord &s : run.steps)
        if (!s.ok())
            ui->failuresList->addItem(failedStepText(s));
    // The unit's earlier runs beneath its failures, where the room is.
    failuresShown_ = int(ui->failuresList->count());
    // Remembered so a later showLineHistory rewrites only the history below the failures.
    listLineHistory(ui->failuresList, failuresShown_);
    ui->pages->setCurrentWidget(ui->resultPage);
    // The serial field is emptied for the next scan.
    ui->serialEdit->clear();
}

namespace {

QString shownWhen(const LatestRun &run)
{
    const QDateTime at = QDateTime::fromString(run.startedAt, Qt::ISODateWithMs);
    // A start time that does not parse is shown as stored.
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                        : run.startedAt;
}

QString where(const Requirement &r)
{
    // A station, when the requirement names one, is preferred to the script.
    return r.station.isEmpty() ? QStringLiteral("ao teste %1").arg(shownText(r.script))
                               : QStringLiteral("ao posto %1").arg(shownText(r.station));
}

} // namespace

QString shownLacks(const QList<Lack> &lacks)
{
    QStringList lines;
    // One line per lack, naming the station when the requirement has one, else the script.
    for (const Lack &l : lacks) {
        const Requirement &r = l.requirement;
        const QString there = r.station.isEmpty()
                                  ? QStringLiteral("em %1").arg(shownText(r.script))
                                  : QStringLiteral("no posto %1").arg(shownText(r.station));
        QString line;
        switch (l.kind) {
        case Lack::Kind::NeverTested:
            line = QStringLiteral("Nunca testada %1.").arg(there);
            break;
        case Lack::Kind::Incomplete:
            line = QStringLiteral("Sem teste completo %1 (o último, %2, não terminou).")
                       .arg(there, shownWhen(*l.run));
            break;
        case Lack::Kind::Failed:
            line =
                QStringLiteral("O último teste %1 reprovou, em %2.").arg(there, shownWhen(*l.run));
            break;
        case Lack::Kind::Error:
            line = QStringLiteral("O último teste %1 terminou em erro, em %2.")
                       .arg(there, shownWhen(*l.run));
            break;
        case Lack::Kind::Unreadable:
            line =
                QStringLiteral("Os registros não puderam ser lidos para saber se passou %1 (%2).")
                    .arg(there, shownText(l.error));
            break;
        }
        // When the central server could not be asked, the line says so instead; the kind's own
        // line is kept only for Unreadable, and trimmed drops the space left behind when it is
        // not.
        if (!l.central.isEmpty())
            line = QStringLiteral("O servidor não pôde ser consultado (%1) e o arquivo local não "
                                  "tem aprovação %2. %3")
                       .arg(shownText(l.central), there,
                            l.kind == Lack::Kind::Unreadable ? line : QString())
                       .trimmed();
        lines.append(line);
    }
    return lines.join(u'\n');
}

QString lacksRemedy(const QList<Lack> &lacks)
{
    if (lacks.isEmpty())
        return {};
    // The wait-for-the-server remedy applies only when every lack comes from the server being
    // away, and it names only the first lack's place.
    const bool serverAway =
        std::all_of(lacks.begin(), lacks.end(), [](const Lack &l) { return !l.central.isEmpty(); });
    if (serverAway)
        return QStringLiteral("Aguarde o servidor voltar e leia a etiqueta de novo, ou leve a "
                              "unidade %1.")
            .arg(where(lacks.first().requirement));
    QStringList places;
    // Each place is named once, in first-seen order: two lacks at station A and one for script B
    // give "ao posto A e ao teste B".
    for (const Lack &l : lacks)
        if (!places.contains(where(l.requirement)))
            places.append(where(l.requirement));
    return QStringLiteral("Leve a unidade %1.").arg(places.join(QStringLiteral(" e ")));
}
