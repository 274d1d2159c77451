// What the line's tests do around zentu-board: the board started on a free
// port, and its page as headless Chromium shows it. The test's target defines
// ZENTU_BOARD_PATH.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <unistd.h>

// zentu-board on uri in env, listening on a port of its choosing: the port,
// or 0 when it did not say it within ms.
inline quint16 startBoard(QProcess &board, const QString &uri, const QProcessEnvironment &env,
                          int ms)
{
    board.setProcessEnvironment(env);
    board.start(QStringLiteral(ZENTU_BOARD_PATH),
                {"--db", uri, "--listen", "127.0.0.1:0", "--include-simulated"});
    // "zentu-board: http://127.0.0.1:PORT/"
    if (!board.waitForReadyRead(ms) || !board.canReadLine())
        return 0;
    const QByteArray said = board.readLine().trimmed();
    if (!said.startsWith("zentu-board: http://127.0.0.1:"))
        return 0;
    return quint16(said.mid(said.lastIndexOf(':') + 1).chopped(1).toUInt());
}

// The page at port as headless Chromium renders it in Portuguese: its DOM,
// or nothing when Chromium did not finish.
inline QString shownPage(const QString &chromium, const QString &profile, quint16 port)
{
    QStringList args{"--headless",          "--disable-gpu",
                     "--no-first-run",      "--user-data-dir=" + profile,
                     "--accept-lang=pt-BR", "--lang=pt-BR"};
    if (::geteuid() == 0)
        args.append("--no-sandbox"); // Chromium's sandbox refuses root
    QProcess browser;
    browser.start(chromium,
                  args + QStringList{"--dump-dom", QString("http://127.0.0.1:%1/").arg(port)});
    if (!browser.waitForFinished(120000))
        return {};
    return QString::fromUtf8(browser.readAllStandardOutput());
}
