#include "app/display_retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::milliseconds;

struct RetryCase
{
    const char* name;
    int failuresFirst; // tries that fail before one succeeds; -1 for all of them
    bool ok;
    int tries;
    std::vector<long> pauses;
};

const RetryCase kRetryCases[] = {
    {"first try works, no pause", 0, true, 1, {}},
    {"works on the third try", 2, true, 3, {50, 100}},
    {"works on the last try", 9, true, 10, {50, 100, 200, 400, 800, 800, 800, 800, 800}},
    {"never works: ten tries, then gives up", -1, false, 10, {50, 100, 200, 400, 800, 800, 800, 800, 800}},
};

TEST(DisplayRetry, TriesUntilOneWorksOrThePlanEnds)
{
    for (const RetryCase& c : kRetryCases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        std::vector<long> pauses;
        const dkRetryOutcome outcome = dkRetry(
            dkRetryPlan{}, [&] { return c.failuresFirst >= 0 && calls++ >= c.failuresFirst; },
            [&](milliseconds pause) { pauses.push_back(static_cast<long>(pause.count())); });
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.tries, c.tries);
        EXPECT_EQ(pauses, c.pauses);
        long total = 0;
        for (long pause : pauses)
            total += pause;
        EXPECT_EQ(outcome.paused.count(), total);
        EXPECT_LE(total, 5000) << "the whole wait stays within five seconds";
    }
}

TEST(DisplayRetry, OnlyANamedDisplayIsWaitedFor)
{
    EXPECT_EQ(dkDisplayRetryPlan(nullptr).tries, 1);
    EXPECT_EQ(dkDisplayRetryPlan("").tries, 1);
    EXPECT_EQ(dkDisplayRetryPlan(":99").tries, 10);
}

} // namespace
