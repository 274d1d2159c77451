/*
 * Decides whether a unit may be tested. For each requirement, the latest run of its script is read
 * from the station's file and, while the server answers, from the server too. A run that passed
 * admits the unit; anything else becomes a Lack, which refusalText words into one sentence. The
 * server's first failure is kept in centralError_, and from then on the file alone answers for
 * this Interlock, each lack carrying that error.
 */
#include "Interlock.h"

#include <tuple>

namespace {

bool complete(const LatestRun &run)
{
    return statusFromName(run.status) == RunStatus::Complete;
}

bool passed(const std::optional<LatestRun> &run)
{
    return run &&
           runResult(outcomeFromName(run->result), statusFromName(run->status)) == RunResult::Pass;
}

bool failed(const LatestRun &run)
{
    return outcomeFromName(run.result) == StepOutcome::Fail;
}

// The run that answers: a complete one before any other, then the later.
std::optional<LatestRun> later(const std::optional<LatestRun> &a, const std::optional<LatestRun> &b)
{
    // With one side missing, the other answers, or nothing when both are missing.
    if (!a || !b)
        return a ? a : b;
    const auto key = [](const LatestRun &r) {
        // Tuples compare left to right: a complete run beats any incomplete one, then the later
        // startedAt (compared as text), then the higher runId. On a full tie, a is kept. A
        // complete run at 08:00 beats an incomplete one at 09:00.
        return std::tuple(complete(r), r.startedAt, r.runId);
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
    // Completeness is checked before the result, so an incomplete run is never called failed.
    if (!complete(*run))
        return QStringLiteral("no complete run%1 (its latest was %2, %3)")
            .arg(there, run->status, when);
    if (failed(*run))
        return QStringLiteral("its latest run%1 failed (%2)").arg(there, when);
    // Complete, not failed, and not passed (refusalText words only lacks): what remains is an
    // error.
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

QString refusalText(const QString &serial, const QList<Lack> &lacks)
{
    QString text;
    for (const Lack &l : lacks) {
        const Requirement &r = l.requirement;
        QString why = l.kind == Lack::Kind::Unreadable
                          ? QStringLiteral("could not be read (%1)").arg(l.error)
                          : whatItLacks(l.run, r);
        // With the server away, the file's answer follows the server's error. An unreadable file's
        // why already reads "could not be read (...)"; any other lack is quoted after "says: ".
        if (!l.central.isEmpty())
            why = QStringLiteral("the central database could not be asked (%1); the local file %2")
                      .arg(l.central,
                           l.kind == Lack::Kind::Unreadable ? why : QStringLiteral("says: ") + why);
        else if (l.kind == Lack::Kind::Unreadable)
            why = QStringLiteral("the records could not be read (%1)").arg(l.error);
        // The first lack opens with the serial, and each later one joins with "; nor ": "SN-12 has
        // not passed a.zs: never tested; nor b.zs@line-1: ...". No lacks give empty text.
        text += (text.isEmpty() ? serial + QStringLiteral(" has not passed ")
                                : QStringLiteral("; nor ")) +
                r.text() + QStringLiteral(": ") + why;
    }
    return text;
}

QString Interlock::refusal(const QString &serial, RunLine line)
{
    return refusalText(serial, lacks(serial, line));
}

QList<Lack> Interlock::lacks(const QString &serial, RunLine line)
{
    QList<Lack> all;
    for (const Requirement &r : requirements_)
        if (std::optional<Lack> lack = lacking(serial, r, line != RunLine::Device))
            all.append(std::move(*lack));
    return all;
}

std::optional<Lack> Interlock::lacking(const QString &serial, const Requirement &r, bool everyLine)
{
    const auto lackOf = [&r](const std::optional<LatestRun> &run) -> std::optional<Lack> {
        // A pass is no lack. Otherwise a missing run means NeverTested, and a present run is
        // sorted by completeness first, then by failure.
        if (passed(run))
            return std::nullopt;
        Lack l{r, Lack::Kind::NeverTested, run, {}, {}};
        if (run)
            l.kind = !complete(*run) ? Lack::Kind::Incomplete
                     : failed(*run)  ? Lack::Kind::Failed
                                     : Lack::Kind::Error;
        return l;
    };
    // The file is read first every time, whether or not the server is asked, because later()
    // weighs both.
    const LatestRunRead local =
        latestRunOf({records_.file, {}, records_.stop}, serial, r.script, r.station, everyLine);
    const auto unreadable = [&] {
        return Lack{r, Lack::Kind::Unreadable, std::nullopt, local.error, {}};
    };
    if (records_.central.isEmpty())
        return local.error.isEmpty() ? lackOf(local.run) : unreadable();
    // The server is asked only while it has not failed before in this Interlock.
    if (centralError_.isEmpty()) {
        const LatestRunRead central = latestRunOf({{}, records_.central, records_.stop}, serial,
                                                  r.script, r.station, everyLine);
        if (central.error.isEmpty())
            // Both: the file may hold this station's runs the server has not had yet.
            return lackOf(later(local.error.isEmpty() ? local.run : std::nullopt, central.run));
        // Only the first line is kept. From now on, every requirement and every unit skips the
        // server.
        centralError_ = firstLine(central.error);
    }
    // The server away: the file's pass is enough (the server could only know
    // a later run from another station), and nothing less.
    std::optional<Lack> lack = local.error.isEmpty() ? lackOf(local.run) : unreadable();
    if (lack)
        lack->central = centralError_;
    return lack;
}
