// A broken promise of the code under test is a crash, so that libFuzzer keeps
// the input that broke it.
#pragma once

#include <cstdlib>

inline void expect(bool holds)
{
    if (!holds)
        std::abort();
}
