#include "LineTrace.h"

#include "ByteEscapes.h"
#include "LineSplitter.h"
#include "Protocol.h"
#include "TraceFormat.h"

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

bool isControl(char c)
{
    return hasControlByte(std::string_view(&c, 1));
}

// The size limit's note, as it ends a file that holds it.
constexpr std::string_view StopNoteEnd = " # trace stopped: size limit of 16 MiB reached\n";
static_assert(StopNoteEnd.substr(3, trace::SizeLimitReached.size()) == trace::SizeLimitReached);

// Room always kept for that note, with a time stamp of any length.
constexpr std::size_t StopNoteRoom = 20 + StopNoteEnd.size();

// Whether a file an earlier open stopped ends with the note: read through a
// descriptor of its own, since the trace's writes only. One that cannot be
// read is taken as stopped, so the note is never written twice.
bool endsWithStopNote(int fd, std::size_t size)
{
    if (size + trace::MaxEntry + StopNoteRoom <= trace::SizeLimit)
        return false; // no open ever stopped short of that
    if (size < StopNoteEnd.size())
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    FileDescriptor reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    std::string tail(StopNoteEnd.size(), '\0');
    return !reader ||
           pread(reader.get(), tail.data(), tail.size(), off_t(size - tail.size())) !=
               ssize_t(tail.size()) ||
           tail == StopNoteEnd;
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
    // A file that says it stopped gets nothing more, from any open.
    stopped_ = regular_ && endsWithStopNote(file_.get(), std::size_t(st.st_size));
}

void LineTrace::sent(std::string_view bytes)
{
    entry(trace::Sent, escapeBytes(bytes));
}

void LineTrace::received(std::string_view bytes, int awaitedTag)
{
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            // As the receiver does: only the first answer with the awaited
            // tag is taken, a second in the same read is dropped.
            if (!pending_.empty() && line(pending_, awaitedTag))
                awaitedTag = 0;
            pending_.clear();
            shownControls_ = 0;
        } else if (!isControl(c) ? pending_.size() - shownControls_ < trace::MaxShown
                                 : shownControls_ < trace::MaxShown) {
            pending_ += c;
            shownControls_ += isControl(c) ? 1 : 0;
        }
    }
}

bool LineTrace::line(std::string_view shown, int awaitedTag)
{
    // The shown line keeps every byte of a line the library takes and enough
    // of a longer one to be too long too, so it reads as the library read
    // the whole: a replay plays it and the host takes what this host took.
    const std::optional<std::string> taken = LineSplitter::lineOf(shown);
    const Incoming incoming = taken ? parseLine(*taken) : Incoming{};
    const std::string text = escapeBytes(shown);
    const auto *answer = std::get_if<Answer>(&incoming);
    if (std::holds_alternative<Event>(incoming))
        entry(trace::Event, text);
    else if (answer && answer->tag == awaitedTag && awaitedTag != 0)
        entry(trace::Answer, text);
    else if (answer)
        entry(trace::Note, std::string(trace::LateAnswer) + text);
    else
        entry(trace::Received, text);
    return answer && answer->tag == awaitedTag && awaitedTag != 0;
}

void LineTrace::note(std::string_view text)
{
    entry(trace::Note, escapeBytes(text)); // a path may hold any byte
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
        struct stat st = {};
        if (fstat(file_.get(), &st) != 0) {
            stopped_ = true;
            return;
        }
        const std::size_t size = std::size_t(st.st_size);
        if (size + record.size() + StopNoteRoom > trace::SizeLimit) {
            stopped_ = true;
            record = std::string(head, std::size_t(n - 3)) + std::string(StopNoteEnd);
            if (size + record.size() > trace::SizeLimit)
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
