// The board's side of the server: LISTENs for the stations' notices, reads
// the shift's history, and hands the page what changed. After losing the
// server it learns the whole state again before it trusts notices.
#pragma once

#include "History.h"
#include "LineState.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>

#include <memory>

class CentralDatabase;
class HttpBoard;

struct ReaderOptions
{
    QString uri;
    QList<QTime> shifts;
    bool includeSimulated = false;
    Alarms alarms;
};

class LineReader : public QObject
{
public:
    LineReader(ReaderOptions options, HttpBoard &http, QObject *parent = nullptr);
    ~LineReader() override;
    void start();

private:
    void connectServer();
    void lose(const QString &why);
    void readNotices();
    void reread();
    void tick();
    // Both the whole state (for /state and new streams) and, when one
    // station changed, its tile as an event; else the whole state as one.
    void show(const QString &station = {});

    ReaderOptions options_;
    HttpBoard &http_;
    std::unique_ptr<CentralDatabase> db_;
    std::unique_ptr<QSocketNotifier> notifier_;
    LineState state_;
    QDateTime shiftStart_;
    QTimer retry_, reread_, tick_, keepAlive_;
    QMap<QString, QStringList> shownAlarms_;
};
