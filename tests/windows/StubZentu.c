/* A stand-in Zentu.dll with fixed answers: it proves that a Windows host
 * built from Zentu.h links against a DLL's import library and calls each of
 * the seventeen functions with the convention the build chose. */
#include "Zentu.h"

#include <string.h>

/* Returns the text's length without the terminator, so any non-empty answer gives a positive
   result. */
static int32_t put(char *buffer, const char *text)
{
    strcpy(buffer, text);
    return (int32_t)strlen(text);
}

/* Connection flag shared by openCom, closeCom, isConnected, checkConnectionStatus and finalize. */
static int open_ = 0;

int32_t ZENTU_CALL openSetupDialog(char *buffer)
{
    return put(buffer, "COM3");
}
int32_t ZENTU_CALL openCom(char *buffer, const char *port)
{
    /* Only COM3 connects; any other port writes "Ausente" and returns its length, a non-zero
       value. */
    if (strcmp(port, "COM3") != 0)
        return put(buffer, "Ausente");
    open_ = 1;
    buffer[0] = '\0';
    return 0;
}
zentu_bool ZENTU_CALL closeCom(void)
{
    /* Reports whether it was open, so a second close returns false. */
    const int was = open_;
    open_ = 0;
    return (zentu_bool)was;
}
zentu_bool ZENTU_CALL isConnected(void)
{
    return (zentu_bool)open_;
}
zentu_bool ZENTU_CALL checkConnectionStatus(void)
{
    return (zentu_bool)open_;
}
int32_t ZENTU_CALL getVersionInfo(char *buffer)
{
    return put(buffer, "STUB-1");
}
zentu_bool ZENTU_CALL getOnHook(void)
{
    return 1;
}
int32_t ZENTU_CALL getRXLevel(char *buffer)
{
    return put(buffer, "4");
}
zentu_bool ZENTU_CALL setRXLevel(int32_t level)
{
    return level >= 1 && level <= 8;
}
int32_t ZENTU_CALL getRXMode(char *buffer)
{
    return put(buffer, "2");
}
zentu_bool ZENTU_CALL setRXMode(int32_t mode)
{
    return mode >= 1 && mode <= 8;
}
int32_t ZENTU_CALL getId(char *buffer)
{
    return put(buffer, "123");
}
zentu_bool ZENTU_CALL setId(const char *id)
{
    /* Accepts only an id of exactly three characters, such as "123". */
    return strlen(id) == 3;
}
zentu_bool ZENTU_CALL dialNumber(const char *number)
{
    /* Accepts numbers of up to 19 characters; "12P3" has four. */
    return strlen(number) <= 19;
}
int32_t ZENTU_CALL testCom(char *buffer, const char *command)
{
    return put(buffer, strcmp(command, "AT\r\n") == 0 ? "OK" : "ERRO");
}
int32_t ZENTU_CALL getEvent(char *buffer, int32_t wait)
{
    (void)wait;
    /* An empty buffer and 0 mean no event, whatever the wait. */
    buffer[0] = '\0';
    return 0;
}
void ZENTU_CALL finalize(void)
{
    open_ = 0;
}
