// Plain sockets to the board on 127.0.0.1, for the tests: what a browser
// sends, and what no browser would.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A connected socket, or -1.
inline int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// What came on fd until it closed, until until appeared in it, or the deadline.
inline QByteArray readFrom(int fd, int ms, const QByteArray &until = {})
{
    QByteArray got;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && (until.isEmpty() || !got.contains(until))) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            break;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

inline bool sendAll(int fd, const QByteArray &bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// One request as given, and its whole answer (the board closes after it).
inline QByteArray exchange(quint16 port, const QByteArray &request, int ms = 5000)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    QByteArray answer;
    if (sendAll(fd, request))
        answer = readFrom(fd, ms);
    ::close(fd);
    return answer;
}

inline QByteArray get(quint16 port, const QByteArray &target)
{
    return exchange(port,
                    "GET " + target + " HTTP/1.1\r\nHost: board\r\nConnection: close\r\n\r\n");
}

// "200" from "HTTP/1.1 200 OK"; empty when there was no answer.
inline QByteArray status(const QByteArray &answer)
{
    return answer.mid(9, 3);
}

inline QByteArray body(const QByteArray &answer)
{
    const qsizetype at = answer.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : answer.mid(at + 4);
}
