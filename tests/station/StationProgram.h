// zentu-station as an operator has it: the program on a station file under a
// real X server, its window found by its title, typed into by xdotool as a
// scanner types. The test's target defines ZENTU_STATION_PATH.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Why the program cannot be driven here, or nothing.
inline QString whyNoStationProgram()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no X display (run under xvfb-run; Debian: xvfb)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("no xdotool to type as a scanner does (Debian: xdotool)");
    return {};
}

// A station file of one fixture on port; false when it cannot be written.
inline bool writeStationFile(const QString &path, const QString &name, const QString &script,
                             const QString &db, const QString &port, const QByteArray &extra = {})
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write("[station]\nname = " + name.toUtf8() + "\nscript = " + script.toUtf8() +
                      "\ndb = " + db.toUtf8() + '\n' + extra +
                      "[fixture1]\nport = " + port.toUtf8() + "\nname = Berço 1\n") > 0;
}

// zentu-station on stationFile in env, until its window "Estação name" shows
// (within ms): the window's X id, or nothing.
inline QString startStationProgram(QProcess &process, const QString &stationFile,
                                   const QString &name, QProcessEnvironment env, int ms)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(ZENTU_STATION_PATH),
                  {"--station-file", stationFile, "--operator", "Ana"});
    if (!process.waitForStarted())
        return {};
    QProcess search;
    search.start("timeout", {QString::number(ms / 1000), "xdotool", "search", "--sync",
                             "--onlyvisible", "--name", "^Estação " + name});
    search.waitForFinished(ms + 5000);
    return QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0);
}

// Keys pressed one by one in window, by xdotool's names ("alt+1", "s").
inline bool pressKeys(const QString &window, const QStringList &keys)
{
    // No window manager: the window takes the keyboard when told.
    if (QProcess::execute("xdotool", {"windowfocus", "--sync", window}) != 0)
        return false;
    for (const QString &key : keys)
        if (QProcess::execute("xdotool", {"key", key}) != 0)
            return false;
    return true;
}

// A label as a scanner gives it: its characters quickly, then Return.
inline bool scanInto(const QString &window, const QString &label)
{
    return QProcess::execute("xdotool", {"windowfocus", "--sync", window}) == 0 &&
           QProcess::execute("xdotool", {"type", "--delay", "20", label}) == 0 &&
           QProcess::execute("xdotool", {"key", "Return"}) == 0;
}
