// Built only by the device_internals_hidden test, which expects it not to
// compile: a host of the library cannot reach its inside.
#include "Session.h"
#include "Zentu.h"

int main()
{
    return 0;
}
