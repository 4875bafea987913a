#pragma once

#include <chrono>

// Milliseconds on the steady clock: what the deadlines of the network's actions are
// written in.
inline long long dkSteadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
