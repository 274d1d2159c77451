// The seventeen exported functions: argument checks, then the pieces.
#include "Zentu.h"

#include "CallerBuffer.h"
#include "DialogLoader.h"
#include "OpenError.h"
#include "PortName.h"
#include "SerialLine.h"
#include "Session.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Library
{
    zentu::Session session;
    // Atomic: openSetupDialog reads and sets them without taking a turn.
    std::atomic<int> baud = zentu::DefaultBaud;
    std::atomic<bool> finished = false;
    // Set while a call runs; see Turn.
    std::atomic_flag busy;
};

Library &library();

// A host that breaks the one-thread rule (or calls in from a signal handler)
// gets a refusal, never a race: a call that finds another one in progress
// fails at once, without waiting and without touching the state.
class Turn
{
public:
    Turn() : taken_(!library().busy.test_and_set(std::memory_order_acquire)) {}
    ~Turn()
    {
        if (taken_)
            library().busy.clear(std::memory_order_release);
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    explicit operator bool() const { return taken_; }

private:
    bool taken_;
};

// Hosts call finalize, and anything else, from their own exit handlers and
// global destructors, which may run after any static of ours would have been
// destroyed: the state is never destroyed. At exit only the line is closed,
// so that it gets its settings back; the state stays valid for later calls.
Library &library()
{
    static Library *instance = [] {
        auto *lib = new Library;
        std::atexit([] {
            Turn turn;
            if (turn)
                library().session.close();
        });
        return lib;
    }();
    return *instance;
}

// The session, for a call that holds its turn; none while another call runs
// or once the library has been finalized, which the call then refuses.
zentu::Session *session(const Turn &turn)
{
    Library &lib = library();
    return !turn || lib.finished ? nullptr : &lib.session;
}

int32_t writeText(char *buffer, std::string_view text)
{
    return zentu::copyOut(buffer, ZENTU_TEXT_SIZE, text);
}

// The value of an OK answer, or nothing.
std::optional<std::string> ask(std::string_view command, std::string_view argument = {})
{
    Turn turn;
    zentu::Session *s = session(turn);
    if (!s)
        return std::nullopt;
    auto answer = s->request(command, argument);
    if (!answer || !answer->ok)
        return std::nullopt;
    return std::move(answer->value);
}

// A query whose OK value goes to the caller's buffer.
int32_t query(char *buffer, std::string_view command, std::string_view argument = {})
{
    if (!buffer)
        return 0;
    writeText(buffer, "");
    auto value = ask(command, argument);
    return value ? writeText(buffer, *value) : 0;
}

zentu::OpenError openLine(zentu::Session &session, const char *port)
{
    if (!port)
        return zentu::OpenError::BadName;
    if (session.isConnected())
        return zentu::OpenError::AlreadyOpen;
    zentu::PortLookup resolved = zentu::resolvePortName(port, zentu::registeredPort);
    if (resolved.failed)
        return zentu::OpenError::Failed;
    if (!resolved.path)
        return zentu::OpenError::BadName;
    return session.open(*resolved.path, library().baud);
}

zentu_bool setting(std::string_view command, std::string_view argument)
{
    return ask(command, argument) ? 1 : 0;
}

} // namespace

extern "C" {

int32_t openSetupDialog(char *buffer)
{
    // No turn: it touches only atomics, so other calls go on while its
    // dialog is open (a poller's, say).
    Library &lib = library();
    if (!buffer || lib.finished)
        return 0;
    auto choice = zentu::showSetupDialog(lib.baud);
    if (!choice)
        return 0;
    lib.baud = choice->baud;
    return writeText(buffer, choice->port);
}

int32_t openCom(char *buffer, const char *port)
{
    auto refuse = [buffer](zentu::OpenError error) {
        const char *text = zentu::openErrorText(error);
        writeText(buffer, text);
        return int32_t(std::strlen(text));
    };
    // Without a buffer the error text cannot be told, but the result still says "not open".
    if (!buffer)
        return int32_t(std::strlen(zentu::openErrorText(zentu::OpenError::Failed)));
    writeText(buffer, "");
    Turn turn;
    zentu::Session *s = session(turn);
    if (!s)
        return refuse(zentu::OpenError::Failed);
    zentu::OpenError error = openLine(*s, port);
    // Whatever the outcome: a failed open must not hand out a dead line's events.
    s->dropEvents();
    return error == zentu::OpenError::None ? 0 : refuse(error);
}

zentu_bool closeCom(void)
{
    Turn turn;
    zentu::Session *s = session(turn);
    return s && s->close() ? 1 : 0;
}

zentu_bool isConnected(void)
{
    Turn turn;
    zentu::Session *s = session(turn);
    return s && s->isConnected() ? 1 : 0;
}

zentu_bool checkConnectionStatus(void)
{
    return ask("PING") ? 1 : 0;
}

int32_t getVersionInfo(char *buffer)
{
    return query(buffer, "VER");
}

zentu_bool getOnHook(void)
{
    auto value = ask("HOOK");
    return value && *value == "ON" ? 1 : 0;
}

int32_t getRXLevel(char *buffer)
{
    return query(buffer, "RXLEVEL");
}

zentu_bool setRXLevel(int32_t level)
{
    return setting("RXLEVEL", std::to_string(level));
}

int32_t getRXMode(char *buffer)
{
    return query(buffer, "RXMODE");
}

zentu_bool setRXMode(int32_t mode)
{
    return setting("RXMODE", std::to_string(mode));
}

int32_t getId(char *buffer)
{
    return query(buffer, "ID");
}

zentu_bool setId(const char *id)
{
    // "ID" without an argument is the query: an empty id would read as stored.
    if (!id || !*id)
        return 0;
    return setting("ID", id);
}

zentu_bool dialNumber(const char *number)
{
    // An empty number goes out as "DIAL" alone, which the device refuses.
    return number ? setting("DIAL", number) : 0;
}

int32_t testCom(char *buffer, const char *command)
{
    if (!buffer)
        return 0;
    writeText(buffer, "");
    if (!command)
        return 0;
    std::string_view text(command);
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    return query(buffer, "RAW", text);
}

int32_t getEvent(char *buffer, int32_t wait)
{
    if (!buffer)
        return 0;
    zentu::copyOut(buffer, ZENTU_EVENT_SIZE, "");
    Turn turn;
    zentu::Session *s = session(turn);
    if (!s)
        return 0;
    auto event = s->nextEvent(std::chrono::milliseconds(wait));
    return event ? zentu::copyOut(buffer, ZENTU_EVENT_SIZE, *event) : 0;
}

void finalize(void)
{
    Turn turn;
    if (zentu::Session *s = session(turn)) {
        s->close();
        library().finished = true;
    }
}

} // extern "C"
