#pragma once

#include <chrono>
#include <functional>

// How often, and how patiently, the start-up tries to connect to the display again.
// A busy X server (a virtual one above all) turns away some of the connections that
// clients open at the same moment; a moment later the same connection succeeds.
struct dkRetryPlan
{
    int tries = 10;
    // The pause after the first failed try; it doubles after each further one, up to
    // longestPause. With the defaults ten tries wait 4.75 s in all.
    std::chrono::milliseconds firstPause{50};
    std::chrono::milliseconds longestPause{800};
};

struct dkRetryOutcome
{
    bool ok = false;
    int tries = 0;
    std::chrono::milliseconds paused{0};
};

// Calls attempt() until it returns true or the plan's tries are used up, calling
// pause() between two tries. Nothing is paused before the first try or after the last.
dkRetryOutcome dkRetry(const dkRetryPlan& plan, const std::function<bool()>& attempt,
                       const std::function<void(std::chrono::milliseconds)>& pause);

// The plan for connecting to the display named by `display` (the DISPLAY variable,
// null when unset): with no display named there is nothing to wait for, and one try
// is all there is.
dkRetryPlan dkDisplayRetryPlan(const char* display);
