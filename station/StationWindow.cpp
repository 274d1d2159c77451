#include "StationWindow.h"

#include "Central.h"
#include "Queries.h"
#include "Results.h"
#include "ShownText.h"
#include "StopSignals.h"
#include "ui_StationWindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QListWidget>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int RecentKept = 200;
// How often runs that wait for the server are offered to it again, and the
// server is asked whether it is there.
constexpr int ForwardRetryMs = 30000;

QString localTime(const QDateTime &utc)
{
    return utc.toLocalTime().toString(QStringLiteral("dd/MM HH:mm:ss"));
}

// Today's runs by their time alone.
QString shortTime(const QDateTime &utc)
{
    const QDateTime local = utc.toLocalTime();
    return local.date() == QDate::currentDate() ? local.toString(QStringLiteral("HH:mm:ss"))
                                                : localTime(utc);
}

// The words the records spell a run in, as the panel shows them.
QString storedWord(const QString &result, const QString &status)
{
    if (status == u"interrupted")
        return QStringLiteral("INTERROMPIDO");
    if (result == u"incomplete")
        return QStringLiteral("INCOMPLETO");
    if (result == u"pass")
        return QStringLiteral("APROVADO");
    if (result == u"fail")
        return QStringLiteral("REPROVADO");
    return QStringLiteral("ERRO");
}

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
    connect(ui->operatorEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { context_.station.operatorName = text.trimmed(); });
    // Return in the operator's field: on to the first fixture.
    connect(ui->operatorEdit, &QLineEdit::returnPressed, this, [this] { focusNextIdle(nullptr); });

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
        panels_.append(panel);
    }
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
    forwardRetry_.setInterval(ForwardRetryMs);
    connect(&forwardRetry_, &QTimer::timeout, this, &StationWindow::forward);

    updateTitle();
    updateHeader();
    loadRecent();
    if (context_.db && !context_.central.isEmpty())
        if (QStringList ids; context_.db->unforwarded(ids).isEmpty())
            waiting_ = int(ids.size());
    updateRecords();
    if (!context_.central.isEmpty()) {
        line_ = std::make_unique<LineNotices>(context_.central, context_.station.station);
        line_->stationState(QStringLiteral("idle"), context_.db ? waiting_ : -1);
    }
    forward();
    QWidget *first = context_.operatorRequired && context_.station.operatorName.isEmpty()
                         ? static_cast<QWidget *>(ui->operatorEdit)
                     : panels_.value(0) ? panels_.first()->serialEdit()
                                        : nullptr;
    if (first)
        first->setFocus(Qt::OtherFocusReason);
}

StationWindow::~StationWindow()
{
    // A server slow to answer holds the window's end no longer than a run's step.
    stopForwarding_ = true;
    if (forwarder_) {
        forwarder_->wait();
        // Its hand-back to the window never comes now, nor deletes it.
        delete forwarder_;
    }
    // Their engines kill what still runs, before the records they tell go.
    qDeleteAll(panels_);
    if (line_)
        line_->stationState(QStringLiteral("stopped"), waiting_ + aside_);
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
    focusNextIdle(panel);
}

void StationWindow::focusNextIdle(FixturePanel *after)
{
    const qsizetype from = after ? panels_.indexOf(after) + 1 : 0;
    for (qsizetype i = 0; i < panels_.size(); ++i) {
        FixturePanel *p = panels_[(from + i) % panels_.size()];
        if (p->idle()) {
            p->serialEdit()->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (after)
        after->focusTarget()->setFocus(Qt::OtherFocusReason);
}

void StationWindow::ended(const UnitRun &run)
{
    auto *panel = qobject_cast<FixturePanel *>(sender());
    const QString word = resultWord(run);
    if (run.status != RunStatus::Interrupted) {
        ++counts_.tested;
        const StepOutcome result = run.result();
        ++(result == StepOutcome::Pass   ? counts_.passed
           : result == StepOutcome::Fail ? counts_.failed
                                         : counts_.errors);
        if (!seen_.contains(run.serial())) {
            seen_.insert(run.serial());
            ++counts_.firstTested;
            counts_.firstPassed += result == StepOutcome::Pass;
        }
    }
    ownRuns_.append(run);
    addRecent(run.serial(), word, run.endedAt);
    if (const auto r = records_.find(panel); r != records_.end() && r->second) {
        if (const QString why = r->second->error(); !why.isEmpty())
            recordError_ = QStringLiteral("%1 não gravada: %2").arg(shownText(run.serial()), why);
        if (!context_.central.isEmpty())
            ++waiting_;
    }
    updateHeader();
    updateRecords();
    forward();
}

void StationWindow::engineDone()
{
    // The keyboard comes back to the panel now ready, unless the operator is
    // typing somewhere else.
    if (auto *panel = qobject_cast<FixturePanel *>(sender()))
        if (!keyboardBusy(focusWidget()) || panel->isAncestorOf(focusWidget()))
            panel->serialEdit()->setFocus(Qt::OtherFocusReason);
    if (closing_ && !anyRunning()) {
        close();
        emit closedAfterStops();
    }
}

void StationWindow::addRecent(const QString &serial, const QString &word, const QDateTime &when)
{
    auto *item = new QListWidgetItem(
        QStringLiteral("%1  %2\n%3").arg(shortTime(when), shownText(serial), word));
    item->setData(Qt::UserRole, serial);
    ui->recentList->insertItem(0, item);
    while (ui->recentList->count() > RecentKept)
        delete ui->recentList->takeItem(ui->recentList->count() - 1);
}

void StationWindow::loadRecent()
{
    if (!context_.db)
        return;
    QList<QStringList> rows;
    if (!context_.db
             ->select(QStringLiteral("SELECT serial, result, status, ended_at FROM runs "
                                     "WHERE station = ? ORDER BY ended_at DESC, run_id LIMIT ?"),
                      {context_.station.station, QString::number(RecentKept)}, rows)
             .isEmpty())
        return;
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        addRecent((*row)[0], storedWord((*row)[1], (*row)[2]),
                  QDateTime::fromString((*row)[3], Qt::ISODateWithMs));
}

void StationWindow::showHistory(const QString &serial)
{
    ui->historyList->clear();
    ui->historyCaption->setText(QStringLiteral("&Histórico de %1:").arg(shownText(serial)));
    if (context_.db) {
        // What zentu-run history SERIAL --db FILE shows: the station's own file,
        // read here at once, where a server could keep the window waiting.
        const UnitHistory history = unitHistory({context_.dbPath, {}}, serial);
        if (!history.error.isEmpty()) {
            ui->historyList->addItem(QStringLiteral("Registros ilegíveis: %1").arg(history.error));
            return;
        }
        for (const HistoryRun &r : history.runs) {
            QString text =
                QStringLiteral("%1  %2  %3 %4")
                    .arg(localTime(QDateTime::fromString(r.startedAt, Qt::ISODateWithMs)),
                         storedWord(r.result, r.status), shownText(r.station), shownText(r.port));
            // A simulator's answers are no unit's.
            if (r.line == u"simulator")
                text += QStringLiteral("  (simulador)");
            else if (r.line == u"replay")
                text += QStringLiteral("  (reprodução)");
            for (const FailedStep &s : r.failing) {
                // A step that passed on a later attempt is listed as a retest, not a failure.
                const QString came = s.retested()
                                         ? QStringLiteral("passou na tentativa %1").arg(s.attempts)
                                     : s.outcome == u"error" ? QStringLiteral("erro")
                                                             : QStringLiteral("falhou");
                text +=
                    QStringLiteral("\n  linha %1: %2 — %3 '%4'")
                        .arg(QString::number(s.line), shownText(s.step), came, shownText(s.answer));
                if (s.value && !s.unit.isEmpty())
                    text += u' ' + s.unit;
            }
            if (r.status == u"aborted" && !r.reason.isEmpty())
                text += QStringLiteral("\n  %1").arg(shownNote(r.reason));
            ui->historyList->addItem(text);
        }
        return;
    }
    // No records: what this window ran.
    for (auto run = ownRuns_.crbegin(); run != ownRuns_.crend(); ++run) {
        if (run->serial() != serial)
            continue;
        QString text = QStringLiteral("%1  %2  %3")
                           .arg(localTime(run->startedAt), resultWord(*run), run->port);
        for (const StepRecord &s : run->steps)
            if (!s.ok())
                text += u'\n' + failedStepText(s);
        ui->historyList->addItem(text);
    }
}

// Questions waiting show in the title too: on a taskbar, behind another window.
void StationWindow::updateTitle()
{
    const auto asking = std::count_if(panels_.begin(), panels_.end(),
                                      [](const FixturePanel *p) { return p->asking(); });
    QString title = QStringLiteral("Estação de teste ZENTU — %1").arg(context_.station.station);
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
    const QString yield = counts_.firstTested == 0
                              ? QStringLiteral("—")
                              : QStringLiteral("%1%").arg(
                                    100.0 * counts_.firstPassed / counts_.firstTested, 0, 'f', 0);
    ui->countsLabel->setText(QStringLiteral("Testadas %1 · Aprovadas %2 · Reprovadas %3 · "
                                            "Erros %4 · Aprovação na 1ª %5")
                                 .arg(counts_.tested)
                                 .arg(counts_.passed)
                                 .arg(counts_.failed)
                                 .arg(counts_.errors)
                                 .arg(yield));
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
    if (!context_.central.isEmpty()) {
        // An outage mends itself and stays calm; a misconfiguration never
        // does, however often the server is up, so it is said loudly with
        // what to do, as zentu-run says it.
        if (!centralRemedy_.isEmpty()) {
            // A line of its own, apart from the file's.
            text += QStringLiteral("\nServidor central MAL CONFIGURADO: %1 · %2 aguardando envio · "
                                   "Nenhum resultado chega ao servidor até que isso seja "
                                   "corrigido: %3")
                        .arg(centralError_)
                        .arg(waiting_)
                        .arg(centralRemedy_);
            bad = true;
        } else {
            const QString state = !centralKnown_ ? QStringLiteral("verificando")
                                  : centralError_.isEmpty()
                                      ? QStringLiteral("alcançável")
                                      : QStringLiteral("inalcançável (%1)").arg(centralError_);
            text += QStringLiteral(" · Servidor central: %1 · %2 aguardando envio")
                        .arg(state)
                        .arg(waiting_);
        }
        // Nothing sends them again until asked.
        if (aside_ > 0) {
            text += QStringLiteral("\n%1 RECUSADO(S) pelo servidor, guardado(s) à parte: corrija "
                                   "o servidor e envie com zentu-run forward --retry")
                        .arg(aside_);
            bad = true;
        }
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

void StationWindow::forward()
{
    if (context_.central.isEmpty() || !context_.db)
        return;
    if (forwarder_) {
        forwardAgain_ = true;
        return;
    }
    // A connection of its own: the window's stays on the window's thread.
    const QString uri = context_.central, path = context_.dbPath;
    forwarder_ = QThread::create([this, uri, path] {
        ResultsDatabase local;
        Forwarding f;
        if (const QString why = local.open(path); !why.isEmpty())
            f.error = why;
        else
            f = forwardRuns(uri, local, &stopForwarding_);
        // Nothing to send connects to nothing: ask the server itself whether
        // it is there, and whether it takes this station.
        if (f.error.isEmpty() && f.forwarded == 0 && f.left == 0) {
            CentralDatabase server(&stopForwarding_);
            f.error = server.connect(uri);
            f.remedy = server.remedy();
        }
        QMetaObject::invokeMethod(
            this,
            [this, f] {
                forwarder_->wait();
                delete forwarder_;
                forwarder_ = nullptr;
                centralKnown_ = true;
                centralError_ = f.error.section(u'\n', 0, 0).trimmed();
                centralRemedy_ = f.remedy;
                waiting_ = f.left;
                aside_ = f.aside;
                updateRecords();
                // Sent at every try, so the board hears an idle station too.
                if (line_)
                    line_->stationState(!f.remedy.isEmpty() ? QStringLiteral("misconfigured")
                                        : anyRunning()      ? QStringLiteral("testing")
                                                            : QStringLiteral("idle"),
                                        waiting_ + aside_, f.remedy);
                // Offered again while runs wait; asked again so the state shown stays true.
                forwardRetry_.start();
                if (std::exchange(forwardAgain_, false))
                    forward();
            },
            Qt::QueuedConnection);
    });
    forwarder_->start();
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
    // Closed when the last worker is gone (engineDone).
    for (FixturePanel *p : panels_)
        p->stopForClosing();
    event->ignore();
}

void StationWindow::stopAndClose()
{
    closing_ = true;
    if (!anyRunning()) {
        close();
        emit closedAfterStops();
        return;
    }
    for (FixturePanel *p : panels_)
        p->stopForClosing();
}

namespace {

int signalPipe[2] = {-1, -1};

void onStopSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignalWatcher::StopSignalWatcher(QObject *parent) : QObject(parent)
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        bool any = false;
        while (::read(signalPipe[0], &byte, 1) == 1)
            any = true;
        if (any)
            emit stopAsked();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : StopSignals)
        sigaction(number, &action, nullptr);
}

StopSignalWatcher::~StopSignalWatcher()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int number : StopSignals)
        sigaction(number, &action, nullptr);
}
