#include "StationTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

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

StationBench::~StationBench()
{
    if (window_)
        window_->stopAndClose();
    // Its engines end their workers before the simulators go.
    window_.reset();
    tearDownStation();
}

bool StationBench::setUp()
{
    if (!setUpStation())
        return false;
    qputenv("ZENTU_PORT_DIR", ports_->path().toLocal8Bit());
    return true;
}

StationWindow *StationBench::open(const QStringList &ports, const QByteArray &step, int steps,
                                  bool records)
{
    const QByteArray text = step.repeated(steps);
    script_ = parseScript(text);
    StationContext c;
    c.station = {"bench", "Ana", "bench.zs", "0", ZENTU_VERSION, "bench"};
    for (const QString &port : ports)
        c.fixtures.append({port, port});
    c.script = &*script_;
    c.scriptBytes = text;
    c.workerProgram = ZENTU_WORKER_PATH;
    if (records) {
        c.dbPath = work_->filePath(QStringLiteral("records.db"));
        if (const QString why = db_.open(c.dbPath); !why.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return nullptr;
        }
        c.db = &db_;
    }
    window_ = std::make_unique<StationWindow>(c, notices_);
    window_->show();
    return window_.get();
}
