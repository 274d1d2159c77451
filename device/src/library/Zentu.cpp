// The seventeen exported functions: argument checks, then the pieces.
#include "Zentu.h"

#include "CallerBuffer.h"
#include "DialogLoader.h"
#include "OpenError.h"
#include "PortName.h"
#include "SerialLine.h"
#include "Session.h"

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
    int baud = zentu::DefaultBaud;
    bool finished = false;
};

// Hosts call finalize, and anything else, from their own exit handlers and
// global destructors, which may run after any static of ours would have been
// destroyed: the state is never destroyed. At exit only the line is closed,
// so that it gets its settings back; the state stays valid for later calls.
Library &library()
{
    static Library *instance = [] {
        auto *lib = new Library;
        std::atexit([] { library().session.close(); });
        return lib;
    }();
    return *instance;
}

// A library that has been finalized answers every call with a refusal.
zentu::Session *session()
{
    Library &lib = library();
    return lib.finished ? nullptr : &lib.session;
}

int32_t writeText(char *buffer, std::string_view text)
{
    return zentu::copyOut(buffer, ZENTU_TEXT_SIZE, text);
}

// The value of an OK answer, or nothing.
std::optional<std::string> ask(std::string_view command, std::string_view argument = {})
{
    zentu::Session *s = session();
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
    zentu::Session *s = session();
    if (!s)
        return 0;
    auto value = ask(command, argument);
    return value ? writeText(buffer, *value) : 0;
}

zentu_bool setting(std::string_view command, std::string_view argument)
{
    return ask(command, argument) ? 1 : 0;
}

} // namespace

extern "C" {

int32_t openSetupDialog(char *buffer)
{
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
    zentu::Session *s = session();
    if (!s)
        return refuse(zentu::OpenError::Failed);
    if (!port)
        return refuse(zentu::OpenError::BadName);
    if (s->isConnected())
        return refuse(zentu::OpenError::AlreadyOpen);

    zentu::PortLookup resolved = zentu::resolvePortName(port, zentu::registeredPort);
    if (resolved.failed)
        return refuse(zentu::OpenError::Failed);
    if (!resolved.path)
        return refuse(zentu::OpenError::BadName);
    zentu::OpenError error = s->open(*resolved.path, library().baud);
    return error == zentu::OpenError::None ? 0 : refuse(error);
}

zentu_bool closeCom(void)
{
    zentu::Session *s = session();
    return s && s->close() ? 1 : 0;
}

zentu_bool isConnected(void)
{
    zentu::Session *s = session();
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
    zentu::Session *s = session();
    if (!s)
        return 0;
    auto event = s->nextEvent(std::chrono::milliseconds(wait));
    return event ? zentu::copyOut(buffer, ZENTU_EVENT_SIZE, *event) : 0;
}

void finalize(void)
{
    Library &lib = library();
    lib.session.close();
    lib.finished = true;
}

} // extern "C"
