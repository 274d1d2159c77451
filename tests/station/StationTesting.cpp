#include "StationTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QList<pid_t> workersOf(pid_t parent)
{
    QList<pid_t> found;
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : all) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid: comm may hold blanks, so from its last ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toInt() != parent)
            continue;
        if (text.contains("(zentu-worker)"))
            found.append(pid);
    }
    return found;
}
