/*
 * Turns a front end's options and the station file into a MergedSetup, then that merge into a
 * RunSetup, and refuses at the first check that fails. mergeCommandLine deals with usage errors,
 * --help and --version before the station file is read and merged. prepareRun then reads the
 * script, opens the records, checks the port names and makes the trace directory, in that order.
 * sayRefusal says whichever refusal comes back and gives exit status 2.
 */
#include "RunSetup.h"

#include "LibraryText.h"
#include "records/Schema.h"

#include <QFileInfo>
#include <QSysInfo>

#include <cstdio>

QStringList MergedSetup::ports() const
{
    QStringList all;
    for (const Fixture &f : fixtures)
        all.append(f.port);
    return all;
}

MergedSetup mergeStationFile(const FrontOptions &o, const StationFile &file, StartRefusal &refusal)
{
    MergedSetup m;
    // Merge refusals are about the options or the station file, so usage is set and the help hint
    // follows. The merge is returned as far as it got.
    const auto refuse = [&](const QString &why) {
        refusal.error = why;
        refusal.usage = true;
        return m;
    };
    // Each value comes from the command line first, then the file; the station falls back to the
    // host name.
    m.station = !o.station.isEmpty() ? o.station : file.name.value_or(QSysInfo::machineHostName());
    m.operatorName = o.operatorName.trimmed();
    m.script = !o.script.isEmpty() ? o.script : file.script.value_or(QString());
    m.serialPattern = file.serialPattern.value_or(QString());
    m.operatorRequired = file.operatorRequired.value_or(false);
    m.serials = o.serials;
    m.traceDir = o.traceDir;
    // Ports given on the command line replace the file's fixtures whole. A port the file does not
    // list is named by its own path, and when the file lists a port twice, the last name wins.
    if (o.ports.isEmpty())
        m.fixtures = file.fixtures;
    // A port the file knows keeps its fixture's name.
    for (const QString &port : o.ports) {
        Fixture f{port, port};
        for (const Fixture &known : file.fixtures)
            if (known.port == port)
                f.name = known.name;
        m.fixtures.append(f);
    }
    // The command line's records and requirements replace the file's whole.
    const RecordsPlace records =
        recordsPlace(!o.db.isEmpty() ? o.db : file.db.value_or(QStringList()));
    if (!records.error.isEmpty())
        return refuse(records.error);
    m.db = records.file;
    m.central = records.central;
    m.requirements = o.requirements;
    // The file's requirements are used only when the command line gives none.
    if (m.requirements.isEmpty())
        for (const QString &text : file.requires_.value_or(QStringList()))
            if (const auto r = parseRequirement(text, nullptr))
                m.requirements.append(*r);

    if (m.script.isEmpty())
        return refuse(QStringLiteral("no script given, here or in the station file"));
    if (m.fixtures.isEmpty())
        return refuse(QStringLiteral("no --port given, here or in the station file"));
    // Every pair is compared, and the first repeated port found is the one named.
    for (qsizetype i = 0; i < m.fixtures.size(); ++i)
        for (qsizetype j = i + 1; j < m.fixtures.size(); ++j)
            if (m.fixtures[i].port == m.fixtures[j].port)
                return refuse(QStringLiteral("port %1 given twice").arg(m.fixtures[i].port));
    if (!m.requirements.isEmpty() && m.db.isEmpty())
        return refuse(QStringLiteral(
            "--requires reads the records: --db FILE or URI, here or in the station file"));
    // When operatorAsked is set, the missing name is let through here.
    if (m.operatorRequired && m.operatorName.isEmpty() && !o.operatorAsked)
        return refuse(QStringLiteral("the station file wants the operator named: --operator NAME"));
    const SerialPattern pattern(m.serialPattern);
    for (auto it = m.serials.cbegin(); it != m.serials.cend(); ++it)
        if (!pattern.matches(it.value()))
            return refuse(
                QStringLiteral("--port %1=%2: the serial does not match the station's pattern %3")
                    .arg(it.key(), it.value(), pattern.pattern()));
    return m;
}

std::optional<int> mergeCommandLine(const char *program, const FrontOptions &options,
                                    const QString &usageError, QString (*helpText)(),
                                    MergedSetup &merged)
{
    // Usage errors, --help and --version all end before the station file is read, so a broken
    // station file still lets the help be shown.
    if (!usageError.isEmpty())
        return sayRefusal(program, {usageError, {}, true});
    if (options.help) {
        std::fputs(qPrintable(helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", program, ZENTU_VERSION);
        return 0;
    }
    // A station's runs from a terminal are as its window's: the same file.
    const std::optional<StationFile> file = readStationFile(options.stationFile);
    // The station file's errors are already said, so 2 is returned without a word more.
    if (!file)
        return 2;
    StartRefusal refusal;
    merged = mergeStationFile(options, *file, refusal);
    if (refusal.refused())
        return sayRefusal(program, refusal);
    return std::nullopt;
}

StartRefusal prepareRun(const MergedSetup &m, RunSetup &setup)
{
    StartRefusal refusal;
    setup.merged = m;
    // The loader's two refusals are copied as they are; both are empty for a sound script.
    setup.loaded = loadScript(m.script);
    refusal.error = setup.loaded.unreadable;
    refusal.scriptErrors = setup.loaded.errors;
    if (!setup.loaded.script)
        return refusal;
    // With no db, setup.db stays null and no records are kept.
    if (!m.db.isEmpty()) {
        setup.db = std::make_unique<ResultsDatabase>();
        if (const QString why = openRecords(*setup.db, m.db); !why.isEmpty()) {
            refusal.error = QStringLiteral("%1: %2").arg(m.db, why);
            return refusal;
        }
    }
    for (const Fixture &f : m.fixtures)
        if (!exactLibraryText(f.port)) {
            refusal.error = QStringLiteral("port %1 cannot be named in Windows-1252").arg(f.port);
            return refusal;
        }
    if (!m.traceDir.isEmpty())
        if (const QString why = makeTraceDirectory(m.traceDir); !why.isEmpty()) {
            refusal.error = why;
            return refusal;
        }
    // The station records the script's file name alone, without its directory, along with its hash
    // as text and both versions.
    setup.station = {m.station,
                     m.operatorName,
                     QFileInfo(m.script).fileName(),
                     QString::fromLatin1(setup.loaded.sha256),
                     QStringLiteral(ZENTU_VERSION),
                     libraryVersion()};
    // Checked last, and only when records are kept. A refusal here leaves setup otherwise
    // complete; no refusal from prepareRun sets usage.
    if (setup.db)
        if (const QString why = tooLongToRecord(setup.station, m.ports(), m.serials);
            !why.isEmpty())
            refusal.error = why;
    return refusal;
}

int sayRefusal(const char *program, const StartRefusal &refusal)
{
    // Said in order: "PROGRAM: error" when there is one, then each script error, then the help
    // hint when usage is set.
    if (!refusal.error.isEmpty())
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(refusal.error));
    for (const QString &e : refusal.scriptErrors)
        std::fprintf(stderr, "%s\n", qPrintable(e));
    if (refusal.usage)
        std::fprintf(stderr, "Try '%s --help'.\n", program);
    return 2;
}
