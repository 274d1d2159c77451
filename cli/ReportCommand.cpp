#include "ReportCommand.h"

#include "html/ReportPage.h"
#include "model/OutputFile.h"
#include "model/UnitRun.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <future>

namespace {

struct Said
{
    Q_DECLARE_TR_FUNCTIONS(Report)
};

// The server by its host and database only: whatever else the URI holds
// stays off the page.
QString sourceText(const RecordsSource &source)
{
    if (source.central.isEmpty())
        return QFileInfo(source.file).absoluteFilePath();
    const QUrl url(source.central);
    return Said::tr("the server %1%2").arg(url.host(), url.path());
}

QStringList filterText(const RunFilter &filter)
{
    QStringList words;
    if (!filter.station.isEmpty())
        words << QStringLiteral("--station") << filter.station;
    if (!filter.script.isEmpty())
        words << QStringLiteral("--script") << filter.script;
    if (filter.since.isValid())
        words << QStringLiteral("--since") << isoTime(filter.since);
    if (filter.until.isValid())
        words << QStringLiteral("--until") << isoTime(filter.until);
    if (filter.includeSimulated)
        words << QStringLiteral("--include-simulated");
    return words;
}

} // namespace

QString writeReport(const RecordsSource &from, const RunFilter &filter, const QString &file)
{
    // A report reads a year of a line's records, not a run's end: the
    // server may take longer over a statement than a station waits for it.
    RecordsSource source = from;
    source.answerSeconds = 120;
    ReportInput in;
    in.source = sourceText(source);
    in.filter = filterText(filter);
    in.generated = QDateTime::currentDateTimeUtc();
    // The queries are apart, each over a connection of its own: at once.
    auto byDay = std::async(std::launch::async, [&] {
        in.yieldByDay = lineYield(source, filter, YieldPeriod::Day);
        in.yield = yieldBy(in.yieldByDay, YieldPeriod::Whole);
    });
    auto failing =
        std::async(std::launch::async, [&] { in.failing = failingSteps(source, filter); });
    auto leftOut = std::async(std::launch::async, [&] { return leftOutRuns(source, filter); });
    in.figures = reportFigures(source, filter);
    byDay.get();
    failing.get();
    const LeftOutRuns left = leftOut.get();
    in.simulatedLeftOut = left.simulated;
    for (const QString &why :
         {in.yield.error, in.yieldByDay.error, in.failing.error, in.figures.error, left.error})
        if (!why.isEmpty())
            return why;
    if (const QString why = writeOutputFile(file, reportHtml(in)); !why.isEmpty())
        return Said::tr("cannot write %1: %2").arg(file, why);
    return {};
}
