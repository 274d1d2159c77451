// The board's HTTP side, on libmicrohttpd: the page and its files, the
// state as JSON and a Server-Sent Events stream. GET and HEAD only, a fixed
// set of paths, and every connection, request and client bounded, so that a
// slow or hostile client holds nothing the others need.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <set>

struct MHD_Daemon;
struct MHD_Connection;

struct HttpLimits
{
    unsigned connections = 2000;     // beyond it a new connection is refused
    unsigned streams = 500;          // event streams open at once; beyond it, 503
    unsigned idleSeconds = 20;       // a connection that sends or takes nothing is closed
    size_t connectionMemory = 16384; // a request's headers and its reply's buffer
    size_t backlogEvents = 256;      // events kept for clients that fall behind
};

struct StaticFile
{
    QByteArray type;
    QByteArray body;
};

class HttpBoard
{
public:
    explicit HttpBoard(QMap<QByteArray, StaticFile> files, HttpLimits limits = {});
    ~HttpBoard();
    HttpBoard(const HttpBoard &) = delete;
    HttpBoard &operator=(const HttpBoard &) = delete;

    // Empty when it listens; else why not. port 0: any free port (port() says).
    QString start(const QHostAddress &address, quint16 port);
    quint16 port() const { return port_; }

    // The whole state: /state's body, the first event of every stream, and
    // what the page (/index.html) holds in place of @STATE@, so that it shows
    // the line as soon as it loads.
    void setState(const QByteArray &json);
    // An event to every stream (event: name, data: json on one line); an
    // empty name sends a comment, which keeps idle streams alive.
    void publish(const QByteArray &name, const QByteArray &json);

    int streams() const;

    struct Stream;

private:
    friend struct HttpCallbacks;
    // An MHD_Result.
    int answer(MHD_Connection *connection, const char *url, const char *method, size_t uploadSize,
               void **context);

    const QMap<QByteArray, StaticFile> files_;
    const HttpLimits limits_;
    MHD_Daemon *daemon_ = nullptr;
    quint16 port_ = 0;

    mutable std::mutex mutex_;
    std::shared_ptr<const QByteArray> state_;     // as a stream's "state" event
    std::shared_ptr<const QByteArray> stateJson_; // as /state's body
    std::shared_ptr<const QByteArray> page_;      // /index.html with the state in it
    std::deque<std::shared_ptr<const QByteArray>> events_;
    quint64 firstEvent_ = 0; // the sequence number of events_.front()
    std::set<Stream *> streams_;
    bool closing_ = false;
};
