#include "LineTrace.h"

#include "ByteEscapes.h"
#include "LineSplitter.h"
#include "Protocol.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace zentu {

namespace {

// A line the library would discard is still shown, cut to this.
constexpr std::size_t MaxShown = 2 * LineSplitter::MaxLine;

std::string withoutControlBytes(std::string_view raw)
{
    std::string line;
    for (char c : raw)
        if (!hasControlByte(std::string_view(&c, 1)))
            line += c;
    return line;
}

bool trustedOwner(uid_t owner)
{
    return owner == geteuid() || owner == 0;
}

// A link is followed only where nobody else could have put it: ours or
// root's, in a directory of ours or root's that others cannot write (or
// sticky, so that they cannot replace what is not theirs).
FileDescriptor openThroughTrustedLink(const char *path, int flags)
{
    const std::string whole = path;
    const std::size_t slash = whole.rfind('/');
    const std::string dirPath = slash == std::string::npos ? "." : whole.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    FileDescriptor dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dirStat = {};
    struct stat link = {};
    if (!dir || fstat(dir.get(), &dirStat) != 0 ||
        fstatat(dir.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    const bool othersCanWrite = (dirStat.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!S_ISLNK(link.st_mode) || !trustedOwner(link.st_uid) || !trustedOwner(dirStat.st_uid) ||
        (othersCanWrite && (dirStat.st_mode & S_ISVTX) == 0))
        return {};
    return FileDescriptor(::openat(dir.get(), name.c_str(), flags, 0600));
}

// One write, with the signals it can raise blocked: a reader that left
// (SIGPIPE) and a file-size limit (SIGXFSZ) then fail it instead of killing
// the host, and a terminal of another process group (SIGTTOU) takes it
// instead of stopping the host. A signal a failed write left pending is taken
// back, unless the host blocks it itself and so may have one of its own.
ssize_t writeHoldingSignals(int fd, const std::string &record)
{
    sigset_t held;
    sigset_t saved;
    sigemptyset(&held);
    for (int signal : {SIGPIPE, SIGXFSZ, SIGTTOU})
        sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &saved);
    ssize_t n;
    while ((n = ::write(fd, record.data(), record.size())) < 0 && errno == EINTR) {
    }
    const int error = errno;
    if (n < 0 || std::size_t(n) < record.size()) {
        sigset_t pending;
        sigpending(&pending);
        const timespec now = {0, 0};
        for (int signal : {SIGPIPE, SIGXFSZ}) {
            if (!sigismember(&pending, signal) || sigismember(&saved, signal))
                continue;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return n;
}

} // namespace

FileDescriptor openTraceFile(const char *path)
{
    // O_NONBLOCK: a FIFO nobody reads fails at once (ENXIO) instead of
    // waiting for a reader, and a stalled reader fails a write instead of
    // holding it.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    FileDescriptor file(::open(path, flags | O_NOFOLLOW, 0600));
    if (!file && errno == ELOOP)
        file = openThroughTrustedLink(path, flags);
    struct stat st = {};
    if (!file || fstat(file.get(), &st) != 0 || !trustedOwner(st.st_uid))
        return {};
    // A second hard link to a regular file may be one someone else made to a
    // file of ours (~/.bashrc, say) where the trace was to be.
    if (S_ISREG(st.st_mode) ? st.st_nlink == 1 : S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return file;
    return {};
}

std::unique_ptr<LineTrace> LineTrace::fromEnvironment()
{
    const char *path = std::getenv("ZENTU_TRACE");
    if (path == nullptr || *path == '\0')
        return nullptr;
    FileDescriptor file = openTraceFile(path);
    if (!file)
        return nullptr;
    return std::make_unique<LineTrace>(std::move(file));
}

LineTrace::LineTrace(FileDescriptor file)
    : file_(std::move(file)), start_(std::chrono::steady_clock::now())
{
    struct stat st = {};
    regular_ = fstat(file_.get(), &st) == 0 && S_ISREG(st.st_mode);
}

void LineTrace::sent(std::string_view bytes)
{
    entry('>', escapeBytes(bytes));
}

void LineTrace::received(std::string_view bytes, int awaitedTag)
{
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!pending_.empty())
                line(pending_, awaitedTag);
            pending_.clear();
        } else if (pending_.size() < MaxShown) {
            pending_ += c;
        }
    }
}

void LineTrace::line(std::string_view raw, int awaitedTag)
{
    const Incoming incoming = parseLine(withoutControlBytes(raw));
    const std::string text = escapeBytes(raw);
    if (std::holds_alternative<Event>(incoming))
        entry('!', text);
    else if (const auto *answer = std::get_if<Answer>(&incoming))
        entry(answer->tag == awaitedTag && awaitedTag != 0 ? '<' : '#',
              answer->tag == awaitedTag && awaitedTag != 0 ? text : "late answer dropped: " + text);
    else
        entry('?', text);
}

void LineTrace::note(std::string_view text)
{
    entry('#', escapeBytes(text)); // a path may hold any byte
}

void LineTrace::entry(char mark, std::string_view text)
{
    if (stopped_)
        return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    char head[32];
    const int n = std::snprintf(head, sizeof head, "%lld %c ", static_cast<long long>(us), mark);
    std::string record(head, std::size_t(n));
    record += text;
    record += '\n';
    if (regular_) {
        // The limit is the file's, grown by every open and process that
        // traced into it; room is always kept for the note that says the
        // trace stopped, so the file never passes the limit.
        constexpr std::size_t StopNoteRoom = 64;
        struct stat st = {};
        if (fstat(file_.get(), &st) != 0) {
            stopped_ = true;
            return;
        }
        const std::size_t size = std::size_t(st.st_size);
        if (size + record.size() + StopNoteRoom > SizeLimit) {
            stopped_ = true;
            record = std::string(head, std::size_t(n - 2)) +
                     "# trace stopped: size limit of 16 MiB reached\n";
            if (size + record.size() > SizeLimit)
                return; // an earlier open has said so
        }
    } else if (record.size() > PIPE_BUF) {
        // No longer than a pipe writes whole: a reader never gets half an entry.
        record.resize(PIPE_BUF - 1);
        record += '\n';
    }
    if (!deliver(record))
        stopped_ = true;
}

bool LineTrace::deliver(const std::string &record)
{
    // One write an entry, so entries of two processes sharing a file do not mix.
    const ssize_t n = writeHoldingSignals(file_.get(), record);
    if (n >= 0)
        // A regular file short of the whole entry is full: a file-size limit
        // or no space left.
        return !regular_ || std::size_t(n) == record.size();
    // A stream that would block drops the entry; any other failure (a reader
    // that left, a file-size limit, a hung-up terminal) stops the trace.
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

} // namespace zentu
