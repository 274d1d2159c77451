/* Compiled for 32-bit Windows only: the names this host imports show the
 * calling convention (openCom@8 with __stdcall, openCom with __cdecl). */
#include "Zentu.h"

int32_t host(char *buffer)
{
    return openCom(buffer, "COM1");
}
