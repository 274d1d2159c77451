#include "StationWindow.h"

#include "HistoryText.h"
#include "model/ShownText.h"
#include "records/Queries.h"
#include "records/Results.h"
#include "records/Schema.h"
#include "run/StopSignals.h"
#include "ui_StationWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QListWidget>
#include <QSocketNotifier>

namespace {

constexpr int RecentKept = 200;
// A scanner types a label's keys well inside this of each other; a person
// pressing S does not press another key so soon.
constexpr int ScanGapMs = 50;

} // namespace

StationWindow::StationWindow(const StationContext &context, StationNotices &notices,
                             QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::StationWindow>()), context_(context),
      notices_(notices), pattern_(context.serialPattern)
{
    ui->setupUi(this);
    if (context_.pointSize > 0) {
        QFont f = font();
        f.setPointSizeF(context_.pointSize);
        setFont(f);
    }
    const double pointSize = font().pointSizeF();
    QFont title = font();
    title.setBold(true);
    title.setPointSizeF(pointSize * 1.2);
    ui->stationLabel->setFont(title);

    ui->operatorEdit->setText(context_.station.operatorName);
    ui->operatorNote->hide();
    if (context_.operatorRequired) {
        ui->operatorCaption->setText(QStringLiteral("&Operador (obrigatório):"));
        ui->operatorEdit->setPlaceholderText(QStringLiteral("seu nome, antes da 1ª unidade"));
    }
    // The name is taken when given (Return, or the keyboard going on), not
    // letter by letter: a label half typed there is never the operator.
    connect(ui->operatorEdit, &QLineEdit::editingFinished, this, &StationWindow::commitOperator);
    connect(ui->operatorEdit, &QLineEdit::textEdited, ui->operatorNote, &QWidget::hide);
    // An emptied field names no one at once.
    connect(ui->operatorEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.trimmed().isEmpty())
            context_.station.operatorName.clear();
    });

    // Side by side up to four; then rows of four, 8 fixtures two rows at 1280x800.
    const int columns = int(std::min<qsizetype>(context_.fixtures.size(), 4));
    auto *grid = static_cast<QGridLayout *>(ui->panelArea->layout());
    for (int i = 0; i < context_.fixtures.size(); ++i) {
        auto *panel = new FixturePanel(context_.fixtures[i], i + 1, ui->panelArea);
        panel->setScale(pointSize);
        grid->addWidget(panel, i / columns, i % columns);
        connect(panel, &FixturePanel::scanned, this,
                [this, panel](const QString &serial) { scanned(panel, serial); });
        connect(panel, &FixturePanel::unitEnded, this, &StationWindow::ended);
        connect(panel, &FixturePanel::engineDone, this, &StationWindow::engineDone);
        connect(panel, &FixturePanel::askingChanged, this, &StationWindow::updateTitle);
        panel->setFailInstruction(context_.onFail);
        panels_.append(panel);
    }
    heldTimer_.setSingleShot(true);
    heldTimer_.setInterval(ScanGapMs);
    connect(&heldTimer_, &QTimer::timeout, this, &StationWindow::keyHeld);
    qApp->installEventFilter(this);
    // Tab goes from the operator through each panel in order, then the list.
    QWidget *previous = ui->operatorEdit;
    for (FixturePanel *panel : panels_) {
        setTabOrder(previous, panel->serialEdit());
        previous = panel->serialEdit();
    }

    connect(ui->recentList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (item)
            showHistory(item->data(Qt::UserRole).toString());
    });
    if (context_.db)
        history_ = std::make_unique<LineHistoryLookups>(context_.dbPath, context_.central);
    if (context_.db && !context_.central.isEmpty()) {
        forwarder_ = std::make_unique<Forwarder>(*context_.db, context_.dbPath, context_.central);
        connect(forwarder_.get(), &Forwarder::changed, this, &StationWindow::updateRecords);
    }

    updateTitle();
    updateHeader();
    loadRecent();
    updateRecords();
    if (!context_.central.isEmpty()) {
        line_ = std::make_unique<LineNotices>(context_.central, context_.station.station);
        line_->stationState(QStringLiteral("idle"), forwarder_ ? forwarder_->state().waiting : -1);
        // Told at every forwarding, so the board hears an idle station too.
        if (forwarder_)
            connect(forwarder_.get(), &Forwarder::changed, this, [this] {
                const ServerState &server = forwarder_->state();
                line_->stationState(server.boardState(anyRunning() ? QStringLiteral("testing")
                                                                   : QStringLiteral("idle")),
                                    server.waiting + server.aside, server.remedy);
            });
    }
    if (forwarder_)
        forwarder_->forward();
    QWidget *first = context_.operatorRequired && context_.station.operatorName.isEmpty()
                         ? static_cast<QWidget *>(ui->operatorEdit)
                     : panels_.value(0) ? panels_.first()->serialEdit()
                                        : nullptr;
    if (first)
        first->setFocus(Qt::OtherFocusReason);
    setNext(panels_.value(0));
}

StationWindow::~StationWindow()
{
    qApp->removeEventFilter(this);
    // A look-up asked to stop ends its wait on the server at once.
    lookups_.stop();
    history_.reset();
    const int backlog = forwarder_ ? forwarder_->state().waiting + forwarder_->state().aside : -1;
    forwarder_.reset();
    // Their engines kill what still runs, before the records they tell go.
    qDeleteAll(panels_);
    if (line_)
        line_->stationState(QStringLiteral("stopped"), backlog);
}

bool StationWindow::anyRunning() const
{
    return std::any_of(panels_.begin(), panels_.end(),
                       [](const FixturePanel *p) { return p->running(); });
}

void StationWindow::scanned(FixturePanel *panel, const QString &serial)
{
    if (closing_)
        return;
    if (const int most = recordedChars(Record::Units, "serial"); serial.size() > most) {
        panel->refuse(QStringLiteral("Etiqueta recusada: %1 caracteres, o registro guarda até %2. "
                                     "Nada foi testado.")
                          .arg(serial.size())
                          .arg(most));
        return;
    }
    if (context_.operatorRequired && context_.station.operatorName.isEmpty()) {
        panel->refuse(QStringLiteral("Informe o operador antes da primeira unidade (Alt+O)."));
        ui->operatorEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!pattern_.matches(serial)) {
        panel->refuse(QStringLiteral("Número de série '%1' recusado: não segue o padrão %2. "
                                     "Nada foi testado.")
                          .arg(shownText(serial), pattern_.pattern()));
        return;
    }
    for (const FixturePanel *other : panels_)
        if (other != panel && other->running() && other->serialEdit()->text() == serial) {
            panel->refuse(QStringLiteral("A unidade %1 já está em teste em %2.")
                              .arg(shownText(serial), other->fixture().name));
            return;
        }
    RunPlan plan;
    plan.scriptBytes = context_.scriptBytes;
    plan.script = context_.script;
    plan.traceDir = context_.traceDir;
    plan.workerProgram = context_.workerProgram;
    if (!context_.requirements.isEmpty())
        plan.admission = [this, panel](const UnitRun &unit) -> std::optional<QString> {
            lookUp(panel, unit);
            return std::nullopt;
        };
    // The station as it is now: the operator may have changed since the last unit.
    std::unique_ptr<DatabaseReporter> &records = records_[panel];
    records.reset();
    if (context_.db)
        records = std::make_unique<DatabaseReporter>(*context_.db, context_.station);
    RunListener *told = records.get();
    if (line_) {
        auto &both = told_[panel];
        both = std::make_unique<Listeners>();
        if (records)
            both->add(records.get());
        both->add(line_.get());
        told = both.get();
    }
    panel->start(serial, plan, told);
    if (history_)
        history_->ask(panel, serial);
    focusNextIdle(panel);
}

void StationWindow::lookUp(FixturePanel *panel, const UnitRun &unit)
{
    const quint64 asked = ++lastAsked_;
    awaiting_.insert(panel, asked);
    lookups_.run(
        [requirements = context_.requirements,
         source = RecordsSource{context_.dbPath, context_.central, nullptr}, serial = unit.serial(),
         line = unit.line](const std::atomic_bool *stop) mutable {
            source.stop = stop;
            // Its own: each look-up asks the server afresh, the window lives all day.
            Interlock interlock(requirements, source);
            QList<Lack> lacks = interlock.lacks(serial, line);
            return std::pair(lacks, refusalText(serial, lacks));
        },
        [this, panel, asked](const std::pair<QList<Lack>, QString> &lacks) {
            looked(panel, asked, lacks.first, lacks.second);
        });
}

void StationWindow::looked(FixturePanel *panel, quint64 asked, const QList<Lack> &lacks,
                           const QString &why)
{
    // The unit stopped while it was looked up, or another one since.
    if (awaiting_.value(panel) != asked || !panels_.contains(panel))
        return;
    awaiting_.remove(panel);
    if (lacks.isEmpty())
        panel->admitUnit();
    else
        panel->refuseUnit(why, shownLacks(lacks), lacksRemedy(lacks));
}

void StationWindow::focusNextIdle(FixturePanel *after)
{
    const qsizetype from = after ? panels_.indexOf(after) + 1 : 0;
    for (qsizetype i = 0; i < panels_.size(); ++i) {
        FixturePanel *p = panels_[(from + i) % panels_.size()];
        if (p->idle()) {
            setNext(p);
            p->serialEdit()->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (after)
        after->focusTarget()->setFocus(Qt::OtherFocusReason);
}

void StationWindow::setNext(FixturePanel *panel)
{
    next_ = panel;
    for (FixturePanel *p : panels_)
        p->setNext(p == panel);
}

void StationWindow::commitOperator()
{
    const QString name = ui->operatorEdit->text().trimmed();
    const auto refuse = [this](const QString &why) {
        ui->operatorNote->setText(why);
        ui->operatorNote->setStyleSheet(QStringLiteral("color: #b3261e; font-weight: bold;"));
        ui->operatorNote->show();
        ui->operatorEdit->selectAll();
    };
    // A label scanned while the keyboard was here is no one's name.
    if (!name.isEmpty() && !pattern_.pattern().isEmpty() && pattern_.matches(name)) {
        refuse(QStringLiteral("'%1' é uma etiqueta de unidade, não um operador: "
                              "digite seu nome.")
                   .arg(shownText(name)));
        return;
    }
    if (const int most = recordedChars(Record::Runs, "operator"); name.size() > most) {
        refuse(QStringLiteral("Nome longo demais: %1 caracteres, o registro guarda até %2.")
                   .arg(name.size())
                   .arg(most));
        return;
    }
    const bool given = context_.station.operatorName != name;
    context_.station.operatorName = name;
    // Given with Return: on to the panel the next label goes to.
    if (given && ui->operatorEdit->hasFocus() && !name.isEmpty())
        focusNextIdle(nullptr);
}

bool StationWindow::routesKey(const QWidget *focused, const QKeyEvent *key) const
{
    // A text field takes its keys as typed: a serial, a value, a name.
    if (!focused || focused->window() != this || qobject_cast<const QLineEdit *>(focused))
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        return true;
    const QString text = key->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

bool StationWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn) {
        // A serial field given the keyboard (only an idle panel's takes it)
        // is where the next label goes; going to answer a question, or a
        // question taking the keyboard, leaves the mark where it was.
        for (FixturePanel *p : panels_)
            if (watched == p->serialEdit())
                setNext(p);
        return false;
    }
    if (replaying_ || (type != QEvent::ShortcutOverride && type != QEvent::KeyPress &&
                       type != QEvent::KeyRelease))
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    auto *key = static_cast<QKeyEvent *>(event);
    if (!widget || widget != QApplication::focusWidget() || !routesKey(widget, key))
        return false;
    switch (type) {
    case QEvent::ShortcutOverride:
        // Taken here, so no shortcut acts on a key that may be a label's.
        event->accept();
        return true;
    case QEvent::KeyPress:
        // One press, one answer: a key held repeats nothing.
        if (key->isAutoRepeat())
            return true;
        if (scanning_ || held_.press) {
            if (!scanning_) {
                scanning_ = true;
                scanned_ = held_.press->text();
                held_ = {};
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                heldTimer_.stop();
                scanEnded(std::exchange(scanned_, {}));
                scanning_ = false;
            } else {
                scanned_ += key->text();
                heldTimer_.start();
            }
            return true;
        }
        held_.to = widget;
        held_.press = std::make_unique<QKeyEvent>(type, key->key(), key->modifiers(), key->text());
        heldTimer_.start();
        return true;
    default: // KeyRelease
        if (key->isAutoRepeat() || scanning_)
            return true;
        if (held_.press) {
            held_.release =
                std::make_unique<QKeyEvent>(type, key->key(), key->modifiers(), key->text());
            return true;
        }
        return false;
    }
}

void StationWindow::keyHeld()
{
    if (scanning_) {
        // Keys at a scanner's pace with no Return: a label cut short, left
        // in the field it was meant for, started by nothing.
        scanning_ = false;
        if (next_ && next_->idle()) {
            next_->serialEdit()->setText(std::exchange(scanned_, {}));
            next_->serialEdit()->setFocus(Qt::OtherFocusReason);
        }
        scanned_.clear();
        return;
    }
    HeldKey key = std::exchange(held_, {});
    if (!key.press || !key.to)
        return;
    // A key alone: S or N answers the prompt of the panel it was pressed in.
    FixturePanel *panel = nullptr;
    for (FixturePanel *p : panels_)
        if (p->isAncestorOf(key.to))
            panel = p;
    const int code = key.press->key();
    if (panel && panel->awaitsPrompt() && (code == Qt::Key_S || code == Qt::Key_N)) {
        panel->answerPrompt(code == Qt::Key_S);
        return;
    }
    // Any other key goes where it was going.
    replaying_ = true;
    QCoreApplication::sendEvent(key.to, key.press.get());
    if (key.release && key.to)
        QCoreApplication::sendEvent(key.to, key.release.get());
    replaying_ = false;
}

void StationWindow::scanEnded(const QString &text)
{
    const QString serial = text.trimmed();
    FixturePanel *panel = next_ ? next_ : panels_.value(0);
    if (serial.isEmpty() || !panel)
        return;
    if (!panel->idle()) {
        // Never dropped without a word, and never started on a unit still in test.
        panel->refuse(QStringLiteral("Etiqueta %1 não usada: este berço ainda testa outra "
                                     "unidade. Leia-a de novo quando ele terminar.")
                          .arg(shownText(serial)));
        return;
    }
    panel->serialEdit()->setText(serial);
    panel->serialEdit()->setFocus(Qt::OtherFocusReason);
    scanned(panel, serial);
}

void StationWindow::ended(const UnitRun &run)
{
    auto *panel = qobject_cast<FixturePanel *>(sender());
    const QString word = resultWord(run);
    awaiting_.remove(panel);
    if (run.status == RunStatus::Refused)
        ++counts_.refused;
    else if (run.status != RunStatus::Interrupted) {
        const StepOutcome result = run.outcome();
        const auto count = [this](StepOutcome outcome) -> int & {
            return outcome == StepOutcome::Pass   ? counts_.passed
                   : outcome == StepOutcome::Fail ? counts_.failed
                                                  : counts_.errors;
        };
        if (const auto before = latest_.constFind(run.serial()); before != latest_.cend()) {
            --count(*before);
            ++counts_.retests;
        } else {
            ++counts_.tested;
            counts_.firstPassed += result == StepOutcome::Pass;
        }
        ++count(result);
        latest_.insert(run.serial(), result);
    }
    // The records hold the history when there are records; else the window
    // keeps the latest runs' failures, not every step of every run.
    if (!context_.db) {
        UnitRun kept = run;
        kept.steps.removeIf([](const StepRecord &s) { return s.ok(); });
        kept.steps.squeeze();
        ownRuns_.append(std::move(kept));
        while (ownRuns_.size() > RecentKept)
            ownRuns_.removeFirst();
    }
    addRecent(run.serial(), word, run.endedAt);
    if (const auto r = records_.find(panel); r != records_.end() && r->second) {
        if (const QString why = r->second->error(); !why.isEmpty())
            recordError_ = QStringLiteral("%1 não gravada: %2").arg(shownText(run.serial()), why);
        if (forwarder_)
            forwarder_->runKept();
    }
    // The unit shown in the side list has a run more.
    if (history_ && run.serial() == historyShown_)
        showHistory(historyShown_);
    updateHeader();
    updateRecords();
    if (forwarder_)
        forwarder_->forward();
}

void StationWindow::engineDone()
{
    // The keyboard comes back to the panel now ready, unless the operator is
    // typing somewhere else.
    if (auto *panel = qobject_cast<FixturePanel *>(sender())) {
        if (!next_ || !next_->idle())
            setNext(panel);
        if (!keyboardBusy(focusWidget()) || panel->isAncestorOf(focusWidget()))
            panel->serialEdit()->setFocus(Qt::OtherFocusReason);
    }
    if (closing_ && !anyRunning()) {
        close();
        emit closedAfterStops();
    }
}

void StationWindow::addRecent(const QString &serial, const QString &word, const QDateTime &when)
{
    auto *item = new QListWidgetItem(recentText(serial, word, when));
    item->setData(Qt::UserRole, serial);
    ui->recentList->insertItem(0, item);
    while (ui->recentList->count() > RecentKept)
        delete ui->recentList->takeItem(ui->recentList->count() - 1);
}

void StationWindow::loadRecent()
{
    if (!context_.db)
        return;
    const RecentRuns recent = recentRuns(*context_.db, context_.station.station, RecentKept);
    if (!recent.error.isEmpty())
        return;
    for (auto run = recent.runs.crbegin(); run != recent.runs.crend(); ++run)
        addRecent(run->serial, storedWord(runResult(run->result, run->status), run->status),
                  QDateTime::fromString(run->endedAt, Qt::ISODateWithMs));
}

void StationWindow::showHistory(const QString &serial)
{
    ui->historyList->clear();
    historyShown_ = serial;
    // The caption's & marks its shortcut: a serial's own is a character.
    const QString unit = shownText(serial).replace(u'&', QStringLiteral("&&"));
    if (history_) {
        // At every station when there is a server, read as a scanned unit's
        // is: away from the window, which a server away would hold.
        ui->historyCaption->setText(QStringLiteral("&Histórico de %1: consultando…").arg(unit));
        history_->ask(ui->historyList, serial, {}, SideHistory,
                      [this, unit](const LineHistory &history) {
                          ui->historyCaption->setText(u'&' + lineHistoryCaption(history, unit));
                          ui->historyList->addItems(shownLineHistory(history));
                      });
        return;
    }
    ui->historyCaption->setText(QStringLiteral("&Histórico de %1:").arg(unit));
    // No records: what this window ran.
    for (auto run = ownRuns_.crbegin(); run != ownRuns_.crend(); ++run)
        if (run->serial() == serial)
            ui->historyList->addItem(historyText(*run));
}

// Questions waiting show in the title too: on a taskbar, behind another window.
void StationWindow::updateTitle()
{
    const auto asking = std::count_if(panels_.begin(), panels_.end(),
                                      [](const FixturePanel *p) { return p->asking(); });
    // The desktop adds the program's name (its display name) after it.
    QString title = QStringLiteral("Estação %1").arg(context_.station.station);
    if (asking > 0)
        title += asking == 1 ? QStringLiteral(" (1 pergunta esperando)")
                             : QStringLiteral(" (%1 perguntas esperando)").arg(asking);
    setWindowTitle(title);
}

void StationWindow::updateHeader()
{
    const Station &s = context_.station;
    ui->stationLabel->setText(QStringLiteral("Estação %1").arg(shownText(s.station)));
    ui->scriptLabel->setText(
        QStringLiteral("Roteiro %1 (%2)").arg(s.script, s.scriptSha256.left(8)));
    const QString yield =
        counts_.tested == 0
            ? QStringLiteral("—")
            : QStringLiteral("%1%").arg(100.0 * counts_.firstPassed / counts_.tested, 0, 'f', 0);
    ui->countsLabel->setText(
        QStringLiteral("Unidades %1 · Aprovadas %2 · Reprovadas %3 · "
                       "Erros %4 · Retestes %5 · Aprovação na 1ª %6 · Recusadas %7")
            .arg(counts_.tested)
            .arg(counts_.passed)
            .arg(counts_.failed)
            .arg(counts_.errors)
            .arg(counts_.retests)
            .arg(yield)
            .arg(counts_.refused));
}

void StationWindow::updateRecords()
{
    QString text;
    bool bad = !recordError_.isEmpty();
    if (!context_.db) {
        text = QStringLiteral("Registros: nenhum arquivo de resultados (--db): "
                              "os resultados não são guardados.");
        bad = true;
    } else {
        text = QStringLiteral("Registros: %1").arg(context_.dbPath);
    }
    if (forwarder_) {
        // What lasts on the file's line; what someone must mend on a line of its own.
        QString below;
        for (const ServerLine &line : serverAccount(forwarder_->state(), context_.dbPath)) {
            if (line.tone == ServerLine::Tone::Loud)
                below += u'\n' + line.text;
            else
                text += QStringLiteral(" · ") + line.text;
            bad = bad || line.tone == ServerLine::Tone::Loud;
        }
        text += below;
    }
    if (!recordError_.isEmpty())
        text += QStringLiteral(" · ERRO: %1").arg(recordError_);
    ui->recordsLabel->setText(text);
    // A font and a palette, not a style sheet: a style sheet's font would
    // drop the window's size (--scale) for the desktop's.
    QFont loud = font();
    loud.setBold(bad);
    ui->recordsLabel->setFont(loud);
    QPalette colours = palette();
    if (bad)
        colours.setColor(QPalette::WindowText, QColor(0xb3, 0x26, 0x1e));
    ui->recordsLabel->setPalette(colours);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (!anyRunning()) {
        event->accept();
        return;
    }
    if (!closing_) {
        if (!notices_.confirm(this, QStringLiteral("Há unidades em teste. Fechar interrompe "
                                                   "esses testes e os registra como "
                                                   "interrompidos.\n\nFechar mesmo assim?"))) {
            event->ignore();
            return;
        }
        closing_ = true;
    }
    // No unit starts now: a look-up's wait on the server ends at once.
    stopLookUps();
    // Closed when the last worker is gone (engineDone).
    for (FixturePanel *p : panels_)
        p->stopForClosing();
    event->ignore();
}

void StationWindow::stopLookUps()
{
    lookups_.stop();
    if (history_)
        history_->stop();
}

void StationWindow::stopAndClose()
{
    closing_ = true;
    stopLookUps();
    if (!anyRunning()) {
        close();
        emit closedAfterStops();
        return;
    }
    for (FixturePanel *p : panels_)
        p->stopForClosing();
}

StopSignalWatcher::StopSignalWatcher(QObject *parent) : QObject(parent)
{
    StopSignalCatch::install(true);
    if (StopSignalCatch::fd() < 0)
        return;
    auto *notifier = new QSocketNotifier(StopSignalCatch::fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        if (StopSignalCatch::take())
            emit stopAsked();
    });
}

StopSignalWatcher::~StopSignalWatcher()
{
    StopSignalCatch::release();
}
