#include "LineHistory.h"

#include "FixturePanel.h"
#include "model/ShownText.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// A run as the records word it, in the panel's words.
QString storedResult(const RunRow &run)
{
    if (run.status == u"interrupted")
        return QStringLiteral("■ INTERROMPIDO");
    if (run.result == u"refused")
        return QStringLiteral("⊘ RECUSADA");
    if (run.result == u"incomplete")
        return QStringLiteral("■ INCOMPLETO");
    if (run.result == u"pass")
        return QStringLiteral("✔ APROVADO");
    if (run.result == u"fail")
        return QStringLiteral("✘ REPROVADO");
    return QStringLiteral("⚠ ERRO");
}

QString shownStart(const QString &iso)
{
    const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!at.isValid())
        return shownText(iso);
    const QDateTime local = at.toLocalTime();
    return local.toString(local.date() == QDate::currentDate() ? QStringLiteral("HH:mm")
                                                               : QStringLiteral("dd/MM HH:mm"));
}

QString shownStep(const FailedStep &s)
{
    QString text = QStringLiteral("Linha %1: %2 — %3")
                       .arg(s.line)
                       .arg(shownText(s.step), s.outcome == u"error" ? QStringLiteral("erro")
                                                                     : QStringLiteral("falhou"));
    if (!s.answer.isEmpty())
        text += QStringLiteral(", resposta %1").arg(shownText(s.answer)) +
                (s.value && !s.unit.isEmpty() ? u' ' + shownText(s.unit) : QString());
    if (!s.note.isEmpty())
        text += QStringLiteral(" (%1)").arg(shownNote(s.note));
    return text;
}

// A station's name or a reason may be long: the list stays a few lines a run.
QString cut(const QString &text, int most)
{
    return text.size() <= most ? text : text.left(most - 1) + u'…';
}

} // namespace

LineHistory readLineHistory(const RecordsSource &source, const QString &serial,
                            const QDateTime &before)
{
    LineHistory history;
    // One more than shown: whether there are older ones.
    const auto read = [&](const RecordsSource &from) {
        return latestUnitRuns(from, serial, before, LineHistoryRuns + 1, LineHistorySteps);
    };
    RunRows local;
    if (QFileInfo::exists(source.file))
        local = read({source.file, {}, source.stop});
    QList<RunRow> all = local.runs;
    if (!source.central.isEmpty()) {
        const RunRows central = read({{}, source.central, source.stop, LineHistoryAnswerSeconds});
        history.central = central.error.isEmpty();
        // The server's first line says why; the rest is libpq's detail.
        history.centralError = central.error.section(u'\n', 0, 0).trimmed();
        // The file holds this station's runs the server may not have yet.
        QSet<QString> seen;
        for (const RunRow &r : std::as_const(all))
            seen.insert(r.runId);
        for (const RunRow &r : central.runs)
            if (!seen.contains(r.runId))
                all.append(r);
    }
    if (!local.error.isEmpty() && !history.central) {
        history.error = local.error;
        return history;
    }
    std::stable_sort(all.begin(), all.end(), [](const RunRow &a, const RunRow &b) {
        return std::tie(b.startedAt, a.runId) < std::tie(a.startedAt, b.runId);
    });
    history.older = all.size() > LineHistoryRuns;
    if (history.older)
        all.resize(LineHistoryRuns);
    history.runs = all;
    return history;
}

QString lineHistoryCaption(const LineHistory &history)
{
    if (!history.error.isEmpty())
        return QStringLiteral("Histórico: registros ilegíveis (%1).")
            .arg(cut(shownText(history.error), 80));
    QString caption = !history.centralError.isEmpty()
                          ? QStringLiteral("Histórico nos registros deste posto (servidor central "
                                           "inalcançável, os outros postos não aparecem)")
                      : history.central ? QStringLiteral("Histórico na linha")
                                        : QStringLiteral("Histórico nos registros deste posto");
    if (history.runs.isEmpty())
        return caption + QStringLiteral(": nenhum.");
    if (history.older)
        caption += QStringLiteral(", os %1 últimos").arg(history.runs.size());
    return caption + u':';
}

QStringList shownLineHistory(const LineHistory &history)
{
    QStringList shown;
    for (const RunRow &r : history.runs) {
        QString text =
            QStringLiteral("%1  %2  %3")
                .arg(shownStart(r.startedAt), cut(shownText(r.station), 40), storedResult(r));
        // A simulator's answers are no unit's.
        if (r.line == u"simulator")
            text += QStringLiteral(" (simulador)");
        else if (r.line == u"replay")
            text += QStringLiteral(" (reprodução)");
        for (const FailedStep &s : r.failing)
            text += QStringLiteral("\n   ") + cut(shownStep(s), 160);
        if (const int more = r.failed + r.errors - int(r.failing.size()); more > 0)
            text += QStringLiteral("\n   e mais %1 passo(s) que não passaram").arg(more);
        // An abort's note is the engine's ("no answer"); a refusal's reason is
        // the records' English, and its station's own panel said it.
        if (r.status == u"aborted" && !r.reason.isEmpty())
            text += QStringLiteral("\n   ") + cut(shownNote(r.reason), 160);
        shown.append(text);
    }
    return shown;
}

void LineHistoryLookups::ask(FixturePanel *panel, const QString &serial)
{
    const quint64 asked = ++last_;
    asked_.insert(panel, asked);
    panel->showLineHistory(QStringLiteral("Histórico: consultando…"), {});
    threads_.run(
        [source = RecordsSource{file_, central_, nullptr}, serial,
         before = QDateTime::currentDateTimeUtc()](const std::atomic_bool *stop) mutable {
            source.stop = stop;
            return readLineHistory(source, serial, before);
        },
        [this, panel, asked](const LineHistory &history) {
            // Another unit scanned since: its own look-up answers.
            if (asked_.value(panel) != asked)
                return;
            asked_.remove(panel);
            panel->showLineHistory(lineHistoryCaption(history), shownLineHistory(history));
        });
}
