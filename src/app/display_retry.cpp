/*
 * Repeats an attempt with doubling, capped pauses until it succeeds or the tries run out, and
 * picks a single try when no display is named.
 */
#include "app/display_retry.h"

#include <algorithm>

dkRetryOutcome dkRetry(const dkRetryPlan& plan, const std::function<bool()>& attempt,
                       const std::function<void(std::chrono::milliseconds)>& pause)
{
    dkRetryOutcome outcome;
    std::chrono::milliseconds next = plan.firstPause;
    while (outcome.tries < plan.tries) {
        if (outcome.tries > 0) {
            pause(next);
            outcome.paused += next;
            // With the defaults the nine pauses are 50, 100, 200, 400 and five times 800 ms.
            next = std::min(next * 2, plan.longestPause);
        }
        ++outcome.tries;
        if (attempt()) {
            outcome.ok = true;
            break;
        }
    }
    return outcome;
}

dkRetryPlan dkDisplayRetryPlan(const char* display)
{
    dkRetryPlan plan;
    if (!display || !*display)
        plan.tries = 1;
    return plan;
}
