#include "Interlock.h"

#include <tuple>

namespace {

bool passed(const std::optional<LatestRun> &run)
{
    return run && runResult(run->result, run->status) == u"pass";
}

// The run that answers: a complete one before any other, then the later.
std::optional<LatestRun> later(const std::optional<LatestRun> &a, const std::optional<LatestRun> &b)
{
    if (!a || !b)
        return a ? a : b;
    const auto key = [](const LatestRun &r) {
        return std::tuple(r.status == u"complete", r.startedAt, r.runId);
    };
    return key(*a) < key(*b) ? b : a;
}

// To the minute, as an operator reads it: 2026-12-17T08:05Z.
QString shortTime(const QString &iso)
{
    return iso.left(16) + u'Z';
}

// "there" only when the requirement names a station.
QString whatItLacks(const std::optional<LatestRun> &run, const Requirement &r)
{
    const QString there = r.station.isEmpty() ? QString() : QStringLiteral(" there");
    if (!run)
        return QStringLiteral("never tested") + there;
    const QString when = shortTime(run->startedAt);
    if (run->status != u"complete")
        return QStringLiteral("no complete run%1 (its latest was %2, %3)")
            .arg(there, run->status, when);
    if (run->result == u"fail")
        return QStringLiteral("its latest run%1 failed (%2)").arg(there, when);
    return QStringLiteral("its latest run%1 ended in an error (%2)").arg(there, when);
}

// A server's error is libpq's, lines of it: the first says why.
QString firstLine(const QString &text)
{
    return text.section(u'\n', 0, 0).trimmed();
}

} // namespace

QString Requirement::text() const
{
    return station.isEmpty() ? script : script + u'@' + station;
}

std::optional<Requirement> parseRequirement(const QString &text, QString *error)
{
    const qsizetype at = text.lastIndexOf(u'@');
    Requirement r{at < 0 ? text : text.left(at), at < 0 ? QString() : text.mid(at + 1)};
    if (r.script.isEmpty() || (at >= 0 && r.station.isEmpty())) {
        *error = QStringLiteral("--requires takes SCRIPT or SCRIPT@STATION, not '%1'").arg(text);
        return std::nullopt;
    }
    return r;
}

QString Interlock::refusal(const QString &serial, RunLine line)
{
    QString lacks;
    for (const Requirement &r : requirements_)
        if (const QString why = lacking(serial, r, line != RunLine::Device); !why.isEmpty())
            lacks += (lacks.isEmpty() ? serial + QStringLiteral(" has not passed ")
                                      : QStringLiteral("; nor ")) +
                     r.text() + QStringLiteral(": ") + why;
    return lacks;
}

QString Interlock::lacking(const QString &serial, const Requirement &r, bool everyLine)
{
    const LatestRunRead local =
        latestRunOf({records_.file, {}, records_.stop}, serial, r.script, r.station, everyLine);
    if (records_.central.isEmpty()) {
        if (!local.error.isEmpty())
            return QStringLiteral("the records could not be read (%1)").arg(local.error);
        return passed(local.run) ? QString() : whatItLacks(local.run, r);
    }
    if (centralError_.isEmpty()) {
        const LatestRunRead central = latestRunOf({{}, records_.central, records_.stop}, serial,
                                                  r.script, r.station, everyLine);
        if (central.error.isEmpty()) {
            // Both: the file may hold this station's runs the server has not had yet.
            const auto run = later(local.error.isEmpty() ? local.run : std::nullopt, central.run);
            return passed(run) ? QString() : whatItLacks(run, r);
        }
        centralError_ = firstLine(central.error);
    }
    // The server away: the file's pass is enough (the server could only know
    // a later run from another station), and nothing less.
    if (local.error.isEmpty() && passed(local.run))
        return {};
    const QString file =
        local.error.isEmpty()
            ? QStringLiteral("the local file says: ") + whatItLacks(local.run, r)
            : QStringLiteral("the local file could not be read (%1)").arg(local.error);
    return QStringLiteral("the central database could not be asked (%1); %2")
        .arg(centralError_, file);
}
