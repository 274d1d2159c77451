// The station's runs sent on to the central server, in a thread of their own
// (a server away takes seconds), offered again while runs wait, and the
// server's state as last seen.
#pragma once

#include "front/ServerAccount.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>

class QThread;
class ResultsDatabase;

class Forwarder : public QObject
{
    Q_OBJECT

public:
    // db (opened, the caller's) holds what waits; path opens a connection of
    // the thread's own.
    Forwarder(ResultsDatabase &db, const QString &path, const QString &central,
              QObject *parent = nullptr);
    // A server slow to answer holds the end no longer than a run's step.
    ~Forwarder() override;

    const ServerState &state() const { return state_; }
    // A run was kept in the file: it waits until sent.
    void runKept();
    // Sends what waits now, or again once the forwarding under way ends.
    void forward();

signals:
    void changed();

private:
    QString path_;
    QString central_;
    ServerState state_;
    QThread *thread_ = nullptr;
    std::atomic_bool stop_{false};
    bool again_ = false;
    QTimer retry_;
    int backoffMs_ = 0; // the wait before the next offer while an outage lasts
};
