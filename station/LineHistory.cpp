/*
 * Reads a unit's earlier runs from the station's file and, when one is named, from the central
 * server. The two are merged by run id, sorted newest first and cut to the bounds. The result is
 * then turned into a caption and one text per run. LineHistoryLookups does each read on an
 * OffThread worker. It hands the result to show only when it answers the latest ask for the same
 * target, so a slow answer to an older scan never overwrites a newer one.
 */
#include "LineHistory.h"

#include "FixturePanel.h"
#include "HistoryText.h"
#include "model/ShownText.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

LineHistory readLineHistory(const RecordsSource &source, const QString &serial,
                            const QDateTime &before, const HistoryBounds &bounds)
{
    LineHistory history;
    // One more than shown: whether there are older ones.
    const auto read = [&](const RecordsSource &from) {
        // Each source is asked for one run more than the bounds allow. With PanelHistory that is
        // 9; if the merged list holds 9 or more, older is set and 8 are kept.
        return latestUnitRuns(from, serial, before, bounds.runs + 1, bounds.steps);
    };
    RunRows local;
    // A missing file is no error: the local side is simply empty.
    if (QFileInfo::exists(source.file))
        local = read({source.file, {}, source.stop});
    QList<RunRow> all = local.runs;
    if (!source.central.isEmpty()) {
        // This read uses the server alone, with no file, and its statement is limited to
        // LineHistoryAnswerSeconds.
        const RunRows central = read({{}, source.central, source.stop, LineHistoryAnswerSeconds});
        // central is true only when the server answered without error.
        history.central = central.error.isEmpty();
        // The server's first line says why; the rest is libpq's detail.
        history.centralError = central.error.section(u'\n', 0, 0).trimmed();
        // The file holds this station's runs the server may not have yet.
        QSet<QString> seen;
        // The file's rows come first. A server row whose runId is already there is skipped, so the
        // file's copy is the one kept.
        for (const RunRow &r : std::as_const(all))
            seen.insert(r.runId);
        for (const RunRow &r : central.runs)
            if (!seen.contains(r.runId))
                all.append(r);
    }
    // A file error ends the look-up only when the server did not answer as well. Otherwise the
    // server's runs are shown and the file's error is dropped.
    if (!local.error.isEmpty() && !history.central) {
        history.error = local.error;
        return history;
    }
    // The newest startedAt comes first, and equal times are ordered by runId ascending.
    std::stable_sort(all.begin(), all.end(), [](const RunRow &a, const RunRow &b) {
        return std::tie(b.startedAt, a.runId) < std::tie(a.startedAt, b.runId);
    });
    history.older = all.size() > bounds.runs;
    if (history.older)
        all.resize(bounds.runs);
    history.runs = all;
    return history;
}

QString lineHistoryCaption(const LineHistory &history, const QString &of)
{
    QString caption = QStringLiteral("Histórico");
    if (!of.isEmpty())
        caption += QStringLiteral(" de ") + of;
    if (!history.error.isEmpty())
        return caption +
               QStringLiteral(": registros ilegíveis (%1).").arg(shownText(history.error));
    // The wording is chosen in this order: an unreachable server, then a server that answered,
    // then only the file when no server is set.
    caption += !history.centralError.isEmpty()
                   ? QStringLiteral(" nos registros deste posto (servidor central "
                                    "inalcançável, os outros postos não aparecem)")
               : history.central ? QStringLiteral(" na linha")
                                 : QStringLiteral(" nos registros deste posto");
    if (history.runs.isEmpty())
        return caption + QStringLiteral(": nenhum.");
    // The count is said only when older runs were left out.
    if (history.older)
        caption += QStringLiteral(", os %1 últimos").arg(history.runs.size());
    return caption + u':';
}

QStringList shownLineHistory(const LineHistory &history)
{
    QStringList shown;
    for (const RunRow &r : history.runs) {
        QString text = historyText(r);
        // failing holds at most bounds.steps of the run's non-passing steps, and the rest are
        // counted. For example, 3 failed and 1 error with 2 listed gives "e mais 2".
        if (const int more = r.failed + r.errors - int(r.failing.size()); more > 0)
            text += QStringLiteral("\n  e mais %1 passo(s) que não passaram").arg(more);
        shown.append(text);
    }
    return shown;
}

void LineHistoryLookups::ask(FixturePanel *panel, const QString &serial)
{
    // A placeholder is shown at once while the read runs off the window's thread.
    panel->showLineHistory(QStringLiteral("Histórico: consultando…"), {});
    ask(panel, serial, QDateTime::currentDateTimeUtc(), PanelHistory,
        [panel](const LineHistory &history) {
            panel->showLineHistory(lineHistoryCaption(history), shownLineHistory(history));
        });
}

void LineHistoryLookups::ask(const void *to, const QString &serial, const QDateTime &before,
                             const HistoryBounds &bounds,
                             std::function<void(const LineHistory &)> show)
{
    // Each ask takes a new number and replaces the target's earlier one, so only the latest is
    // still awaited.
    const quint64 asked = ++last_;
    asked_.insert(to, asked);
    threads_.run(
        [source = RecordsSource{file_, central_, nullptr}, serial, before,
         bounds](const std::atomic_bool *stop) mutable {
            // The stop flag comes from the worker, so the file and server reads can end when
            // stop() is called.
            source.stop = stop;
            return readLineHistory(source, serial, before, bounds);
        },
        [this, to, asked, show = std::move(show)](const LineHistory &history) {
            // Asked again since: that look-up answers.
            if (asked_.value(to) != asked)
                return;
            // The target's entry is removed once answered, so finished targets are not kept in the
            // map.
            asked_.remove(to);
            show(history);
        });
}
