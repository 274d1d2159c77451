// The window fixture on the scripted library.
#pragma once

#include "ScriptedZentu.h"
#include "WindowTesting.h"

// Connects through the handler: no line open yet, and openCom leaves no
// error text. Steps scripted before stay queued behind these two.
inline void connectScripted(Bench &bench)
{
    scripted::script("isConnected", scripted::returns(0));
    scripted::script("openCom", scripted::returns(0, ""));
    bench.connect();
}
