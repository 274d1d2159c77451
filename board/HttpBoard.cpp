/*
 * Serves the board over libmicrohttpd, whose own polling thread calls answer for each request and
 * routes it by exact path. The routes are the page with the state in it, /state's JSON, the static
 * files, or an event stream. setState and publish run on the caller's thread and swap in shared,
 * immutable byte arrays under mutex_, so a reply keeps its own reference while they change. For
 * each Stream, readStream walks events_ by sequence number and suspends the connection when caught
 * up. publish resumes suspended streams, and endStream removes and frees a Stream when
 * libmicrohttpd is done with it. The destructor sets closing_ and resumes every suspended stream
 * before stopping the daemon.
 */
#include "HttpBoard.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>

// A stream's place: the event it is sending and how far, and the next one.
struct HttpBoard::Stream
{
    // Owning board, for readStream and endStream, which get only the Stream.
    HttpBoard *board;
    MHD_Connection *connection;
    // The bytes being sent; null after a suspension, so the next read picks what follows.
    std::shared_ptr<const QByteArray> sending;
    qsizetype offset = 0;
    // Sequence number of the next event to send, compared against firstEvent_.
    quint64 next = 0;
    // Set by readStream when it suspends the connection; whoever resumes it clears it under
    // mutex_.
    bool suspended = false;
};

namespace {

// What the page may load: its own script and style, its own stream, nothing else.
constexpr char Policy[] = "default-src 'none'; script-src 'self'; style-src 'self'; "
                          "connect-src 'self'; img-src 'self'; base-uri 'none'; "
                          "form-action 'none'; frame-ancestors 'none'";

// Server-Sent Events framing; a line starting with ':' is a comment the client ignores, which
// keeps an idle stream moving.
QByteArray event(const QByteArray &name, const QByteArray &json)
{
    if (name.isEmpty())
        return ": " + json + "\n\n";
    // JSON from QJsonDocument::Compact holds no line break: one data line.
    return "event: " + name + "\ndata: " + json + "\n\n";
}

void secure(MHD_Response *response, const char *type)
{
    MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Content-Security-Policy", Policy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
}

// MHD_RESPMEM_MUST_COPY makes libmicrohttpd copy the body, so the QByteArray may go once this
// returns. For HEAD no body bytes are handed over. The response is destroyed right after queueing,
// as the queued connection holds its own reference.
MHD_Result reply(MHD_Connection *connection, unsigned status, const char *type,
                 const QByteArray &body, bool head)
{
    MHD_Response *response = MHD_create_response_from_buffer(head ? 0 : size_t(body.size()),
                                                             const_cast<char *>(body.constData()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    secure(response, type);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, "Allow", "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// As many connections as asked for need as many descriptors.
void raiseDescriptorLimit(rlim_t wanted)
{
    // Raises only the soft limit, never past the hard one; failures are ignored and the daemon
    // starts with what it has.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// libmicrohttpd's callbacks, with the board's own state at hand.
struct HttpCallbacks
{
    // cls is the HttpBoard given to MHD_start_daemon in start.
    static MHD_Result answer(void *cls, MHD_Connection *connection, const char *url,
                             const char *method, const char *, const char *, size_t *uploadSize,
                             void **context)
    {
        return MHD_Result(
            static_cast<HttpBoard *>(cls)->answer(connection, url, method, *uploadSize, context));
    }
    // The page's paths are plain: the path is matched as sent, so "%00" or
    // "%2e%2e" is no other path, and a query string's bytes are never decoded.
    static size_t keepEscaped(void *, MHD_Connection *, char *s) { return std::strlen(s); }
    static ssize_t readStream(void *cls, uint64_t pos, char *buf, size_t max);
    static void endStream(void *cls);
};

// A state is put in at once so /state, the page and a new stream always have bytes to send before
// the first real state.
HttpBoard::HttpBoard(QMap<QByteArray, StaticFile> files, HttpLimits limits)
    : files_(std::move(files)), limits_(limits)
{
    setState("{}");
}

HttpBoard::~HttpBoard()
{
    // daemon_ stays null when start was never called or failed.
    if (daemon_) {
        {
            // Suspended streams must be resumed before the daemon stops, and
            // end rather than wait again.
            std::lock_guard lock(mutex_);
            closing_ = true;
            for (Stream *s : streams_)
                if (s->suspended) {
                    s->suspended = false;
                    MHD_resume_connection(s->connection);
                }
        }
        // The lock is released first: stopping runs the remaining callbacks, and readStream and
        // endStream take mutex_.
        MHD_stop_daemon(daemon_);
    }
}

QString HttpBoard::start(const QHostAddress &address, quint16 port)
{
    // 64 descriptors on top of the connections, for what else the process holds open.
    raiseDescriptorLimit(limits_.connections + 64);
    sockaddr_storage storage{};
    // Anything not IPv6 is bound as IPv4.
    const bool six = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (six) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
    }
    // Suspend and resume are what let an event stream wait for publish without spinning.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
    if (six)
        flags |= MHD_USE_IPv6;
    // Every bound in limits_ goes to the daemon here, along with keepEscaped so paths are never
    // decoded.
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &HttpCallbacks::answer, this, MHD_OPTION_SOCK_ADDR, &storage,
        MHD_OPTION_CONNECTION_LIMIT, limits_.connections, MHD_OPTION_CONNECTION_TIMEOUT,
        limits_.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connectionMemory,
        MHD_OPTION_UNESCAPE_CALLBACK, &HttpCallbacks::keepEscaped, nullptr, MHD_OPTION_END);
    if (!daemon_)
        return QStringLiteral("cannot listen on %1 port %2: %3")
            .arg(address.toString())
            .arg(port)
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // With port 0 the system picks the port; this reads back the one bound.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : port;
    return {};
}

void HttpBoard::setState(const QByteArray &json)
{
    // All three byte arrays are built before locking, so the lock covers only the swap.
    auto whole = std::make_shared<const QByteArray>(event("state", json));
    auto body = std::make_shared<const QByteArray>(json);
    // In a script element, data: no "</script" can end it early. Outside
    // JSON's strings there is no '<' to change.
    QByteArray inPage = files_.value("/index.html").body;
    inPage.replace("@STATE@", QByteArray(json).replace('<', "\\u003c"));
    auto page = std::make_shared<const QByteArray>(std::move(inPage));
    std::lock_guard lock(mutex_);
    state_ = std::move(whole);
    stateJson_ = std::move(body);
    page_ = std::move(page);
}

void HttpBoard::publish(const QByteArray &name, const QByteArray &json)
{
    auto bytes = std::make_shared<const QByteArray>(event(name, json));
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(bytes));
    // Sequence numbers stay fixed as old events go: with 256 kept, after 300 publishes firstEvent_
    // is 44.
    while (events_.size() > limits_.backlogEvents) {
        events_.pop_front();
        ++firstEvent_;
    }
    // Each suspended stream resumes so readStream can pick up the new event.
    for (Stream *s : streams_)
        if (s->suspended) {
            s->suspended = false;
            MHD_resume_connection(s->connection);
        }
}

int HttpBoard::streams() const
{
    std::lock_guard lock(mutex_);
    return int(streams_.size());
}

int HttpBoard::answer(MHD_Connection *connection, const char *url, const char *method,
                      size_t uploadSize, void **context)
{
    // Answered as soon as the headers are in: a body, which no GET has, is
    // never read, and the connection closes after the answer.
    (void)context;
    // Only GET and HEAD are answered; anything else gets 405 with an Allow header.
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
        return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8",
                     "GET only\n", false);
    // Any announced body is refused.
    if (uploadSize > 0)
        return reply(connection, MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8", "no body\n",
                     head);
    // The path is matched whole, query string aside: no name is made from it.
    const QByteArray path(url);
    if (path == "/state") {
        std::shared_ptr<const QByteArray> json;
        {
            std::lock_guard lock(mutex_);
            json = stateJson_;
        }
        return reply(connection, MHD_HTTP_OK, "application/json", *json, head);
    }
    // HEAD on /events matches no route here and falls through to the file lookup.
    if (path == "/events" && !head) {
        auto stream = std::make_unique<Stream>();
        stream->board = this;
        stream->connection = connection;
        {
            std::lock_guard lock(mutex_);
            // Checked and inserted under one lock, so streams_ never exceeds limits_.streams.
            if (streams_.size() >= limits_.streams)
                return reply(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8",
                             "too many streams\n", false);
            // Whatever it saw before, a stream starts from the whole state.
            stream->sending = state_;
            // Events published before the connection are skipped, since the state already holds
            // them.
            stream->next = firstEvent_ + events_.size();
            streams_.insert(stream.get());
        }
        // libmicrohttpd asks readStream for up to 4096 bytes at a time.
        MHD_Response *response =
            MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &HttpCallbacks::readStream,
                                              stream.get(), &HttpCallbacks::endStream);
        // endStream erases the stream from streams_ and deletes it, so release keeps unique_ptr
        // from freeing it twice.
        if (!response) {
            HttpCallbacks::endStream(stream.get());
            stream.release();
            return MHD_NO;
        }
        secure(response, "text/event-stream; charset=utf-8");
        MHD_add_response_header(response, "Cache-Control", "no-cache");
        // A reverse proxy in front passes each event on at once.
        MHD_add_response_header(response, "X-Accel-Buffering", "no");
        stream.release(); // endStream frees it
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }
    if (path == "/" || path == "/index.html") {
        std::shared_ptr<const QByteArray> page;
        {
            std::lock_guard lock(mutex_);
            page = page_;
        }
        return reply(connection, MHD_HTTP_OK, "text/html; charset=utf-8", *page, head);
    }
    // Exact key match; the page itself was handled above with its state.
    const auto file = files_.constFind(path);
    if (file != files_.cend())
        return reply(connection, MHD_HTTP_OK, file->type.constData(), file->body, head);
    return reply(connection, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8", "not found\n", head);
}

// When the current bytes are all sent, it picks what comes next. That is the whole state again if
// the stream fell behind the backlog, else the next kept event, else the end when closing, else a
// suspension. Returning 0 after suspending sends nothing until publish or the destructor resumes
// the connection.
ssize_t HttpCallbacks::readStream(void *cls, uint64_t, char *buf, size_t max)
{
    auto *s = static_cast<HttpBoard::Stream *>(cls);
    HttpBoard *board = s->board;
    std::lock_guard lock(board->mutex_);
    if (!s->sending || s->offset >= s->sending->size()) {
        s->offset = 0;
        const quint64 end = board->firstEvent_ + board->events_.size();
        if (s->next < board->firstEvent_) {
            // Fallen behind what is kept: the whole state again, not a gap.
            s->sending = board->state_;
            s->next = end;
        } else if (s->next < end) {
            // next - firstEvent_ is the event's index in events_.
            s->sending = board->events_[s->next++ - board->firstEvent_];
        } else if (board->closing_) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        } else {
            s->sending.reset();
            s->suspended = true;
            MHD_suspend_connection(s->connection);
            return 0;
        }
    }
    // At most max bytes per call; offset carries the rest to the next call.
    const size_t n = std::min(max, size_t(s->sending->size() - s->offset));
    std::memcpy(buf, s->sending->constData() + s->offset, n);
    s->offset += qsizetype(n);
    return ssize_t(n);
}

// libmicrohttpd calls this once the stream's response is done or its connection closes, and on a
// failed response answer calls it too.
void HttpCallbacks::endStream(void *cls)
{
    auto *s = static_cast<HttpBoard::Stream *>(cls);
    {
        std::lock_guard lock(s->board->mutex_);
        s->board->streams_.erase(s);
    }
    // Freed outside the lock, after no other thread can find it through streams_.
    delete s;
}
