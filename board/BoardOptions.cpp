/*
 * Parses zentu-board's command line into BoardOptions, returning empty text or the first problem
 * found. parseBoardOptions puts in the default shift starts and then walks the arguments after the
 * program's name. It settles flags at once and hands the next argument of each valued option to a
 * check: parseListen for the address, parseShifts for shift starts, inline range checks for the
 * numbers. --help and --version end parsing at once. After the loop, --db must have been given.
 * The listen address and port defaults come from BoardOptions itself.
 */
#include "BoardOptions.h"

#include "records/Central.h"

// Printed as it stands; the defaults it names are the ones parseBoardOptions and BoardOptions put
// in.
const char BoardUsage[] =
    "usage: zentu-board --db postgresql://USER@HOST/DB [--listen ADDRESS:PORT]\n"
    "                   [--yield-alarm PERCENT] [--silent-after SECONDS]\n"
    "                   [--shifts HH:MM,...] [--include-simulated]\n"
    "Serves the line's board: a page, its state (/state) and its events (/events).\n"
    "  --listen ADDRESS:PORT  where to listen (127.0.0.1:8080; [::1]:8080; port 0: any)\n"
    "  --yield-alarm PERCENT  a station's first-pass yield under it is an alarm\n"
    "  --silent-after SECONDS a station unheard this long in its shift is silent (600)\n"
    "  --shifts HH:MM,...     the local times shifts start at (06:00,14:00,22:00)\n"
    "  --include-simulated    count runs on simulators too, as a rehearsed line's\n";

namespace {

// Splits at the last colon, so an IPv6 host in brackets keeps its own colons: "[::1]:8080" gives
// host "::1" and port 8080. port is written only when the whole text is accepted.
QString parseListen(const QString &text, QHostAddress &address, quint16 &port)
{
    // With no colon this is -1, and with an empty host it is 0; the check below refuses both.
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    // An address, not a name: what the board is reachable on is plain.
    if (colon <= 0 || !ok || number > 65535 || !address.setAddress(host))
        return QStringLiteral("--listen takes ADDRESS:PORT, such as 127.0.0.1:8080: %1").arg(text);
    port = quint16(number);
    return {};
}

// Clearing first makes --shifts replace the defaults rather than add to them. Any part that is not
// a two-digit HH:mm time ends parsing with an error; a trailing comma gives an empty part and
// fails. Duplicates are kept.
QString parseShifts(const QString &text, QList<QTime> &shifts)
{
    shifts.clear();
    for (const QString &part : text.split(u',')) {
        const QTime t = QTime::fromString(part.trimmed(), QStringLiteral("HH:mm"));
        if (!t.isValid())
            return QStringLiteral("--shifts takes local times HH:MM, such as 06:00,14:00: %1")
                .arg(text);
        shifts.append(t);
    }
    return {};
}

} // namespace

QString parseBoardOptions(const QStringList &arguments, BoardOptions &options)
{
    // Set before the loop so that a --shifts value, wherever it comes, replaces these defaults.
    options.reader.shifts = {QTime(6, 0), QTime(14, 0), QTime(22, 0)};
    // Index 0 is the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Returns before any later argument is read, so a missing --db is not reported with
        // --help.
        if (a == u"--help" || a == u"-h") {
            options.help = true;
            return {};
        }
        if (a == u"--version") {
            options.version = true;
            return {};
        }
        if (a == u"--include-simulated") {
            options.reader.includeSimulated = true;
            continue;
        }
        static const QStringList valued = {"--db", "--listen", "--yield-alarm", "--silent-after",
                                           "--shifts"};
        if (!valued.contains(a))
            return QStringLiteral("unknown option %1").arg(a);
        if (i + 1 >= arguments.size())
            return QStringLiteral("%1 needs a value").arg(a);
        // The next argument is always taken as the value, even if it looks like an option.
        const QString value = arguments[++i];
        QString why;
        bool ok = true;
        if (a == u"--db") {
            why = isCentralUri(value) ? checkCentralUri(value)
                                      : QStringLiteral("--db takes a postgresql:// URI");
            // The URI is stored even when refused; the error returned below stops parsing anyway.
            options.reader.uri = value;
        } else if (a == u"--listen") {
            why = parseListen(value, options.address, options.port);
        } else if (a == u"--yield-alarm") {
            const double percent = value.toDouble(&ok);
            if (ok && percent >= 0 && percent <= 100)
                options.reader.alarms.yieldBelow = percent / 100;
            else
                why = QStringLiteral("--yield-alarm takes a percent, 0 to 100: %1").arg(value);
        } else if (a == u"--silent-after") {
            const int seconds = value.toInt(&ok);
            // Zero and negative seconds are refused.
            if (ok && seconds > 0)
                options.reader.alarms.silentSeconds = seconds;
            else
                why = QStringLiteral("--silent-after takes seconds: %1").arg(value);
        } else {
            why = parseShifts(value, options.reader.shifts);
        }
        if (!why.isEmpty())
            return why;
    }
    if (options.reader.uri.isEmpty())
        return QStringLiteral("--db postgresql://... is needed");
    return {};
}
