// Waiting on the poller's passes instead of on time, for the poller's own
// tests and the window's.
#pragma once

#include "Unit3.h"

#include <QTest>

// True once the poller has made n more passes; false after 5 s, when it is stuck.
inline bool passes(const ZENTUThread &poller, unsigned n)
{
    const unsigned target = poller.Passes() + n;
    return QTest::qWaitFor([&] { return poller.Passes() >= target; }, 5000);
}
