/*
 * Words the central server's state for a front end. ServerState::after turns one forwarding pass
 * into a state, and serverAccount makes toned lines from it: caught-up runs, refused runs, the
 * set-aside reminder, then one status line. All the text shares one translation context, so every
 * front end shows the same translations.
 */
#include "ServerAccount.h"

#include "model/ShownText.h"
#include "records/Central.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// One context for the translation, whichever front end says it.
struct Said
{
    // tr() gets the ServerAccount context here, whichever front end makes the call.
    Q_DECLARE_TR_FUNCTIONS(ServerAccount)
};

} // namespace

ServerState ServerState::after(const Forwarding &f, int own)
{
    ServerState s;
    s.known = true;
    s.error = f.error;
    s.remedy = f.remedy;
    s.waiting = f.left;
    s.aside = f.aside;
    s.refused = f.setAside;
    // Runs forwarded beyond this run's own: 5 forwarded with 1 own gives 4 earlier runs caught up.
    // More own than forwarded gives 0.
    s.backlog = std::max(0, f.forwarded - own);
    return s;
}

QString ServerState::boardState(const QString &doing) const
{
    // misconfigured() overrides whatever the board would otherwise show.
    return misconfigured() ? QStringLiteral("misconfigured") : doing;
}

QList<ServerLine> serverAccount(const ServerState &s, const QString &file)
{
    using Tone = ServerLine::Tone;
    QList<ServerLine> lines;
    if (s.backlog > 0)
        lines.append(
            {Tone::Calm, Said::tr("central database: %1 waiting run(s) forwarded").arg(s.backlog)});
    // Each refused run gets its own loud line.
    for (const QString &refused : s.refused)
        lines.append({Tone::Loud, Said::tr("central database refused run %1; set aside in %2")
                                      .arg(shownLine(refused), file)});
    // Nothing sends them again unless asked: said until then.
    if (s.aside > 0)
        lines.append(
            {Tone::Loud, Said::tr("central database REFUSED %1 run(s), set aside in %2: once the "
                                  "server's side is mended, send them with zentu-run forward "
                                  "--retry (--check lists them and why; --drop RUN_ID keeps one "
                                  "here only)")
                             .arg(QString::number(s.aside), file)});
    const QString waiting = QString::number(s.waiting);
    // Exactly one status line follows: still unknown, reachable, away and to be retried, or
    // misconfigured with its remedy.
    if (!s.known)
        lines.append(
            {Tone::Steady, Said::tr("central database: checking; %1 run(s) waiting").arg(waiting)});
    else if (s.error.isEmpty())
        lines.append({Tone::Steady,
                      Said::tr("central database: reachable; %1 run(s) waiting").arg(waiting)});
    else if (!s.misconfigured())
        lines.append({Tone::Calm, Said::tr("central database: %1; %2 run(s) kept in %3, to be "
                                           "forwarded at the next run")
                                      .arg(shownLine(s.error), waiting, file)});
    else
        lines.append({Tone::Loud, Said::tr("central database MISCONFIGURED: %1; %2 run(s) kept "
                                           "in %3 will not reach the server until this is "
                                           "mended: %4")
                                      .arg(shownLine(s.error), waiting, file, s.remedy)});
    return lines;
}
