#pragma once

#include "base/defaults.h"
#include "check/check_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// The window's start request in Proxy mode, to the given Host field.
inline dkCheckRequest dkProxyModeRequest(const std::string& host)
{
    dkCheckRequest request;
    request.mode = MODE_PROXY;
    request.path = DEFAULT_REQUEST_PATH;
    request.host = host;
    request.body = DEFAULT_DATA_TEXT;
    return request;
}

// Runs a check to its end (bounded) and returns the results by target index; a
// check that does not end in time, or two results for one row, fail the test.
inline std::map<size_t, dkCheckResult> dkRunCheck(dkCheckEngine& engine, std::vector<dkCheckTarget> targets,
                                                  const dkCheckRequest& request, const dkCheckOptions& options,
                                                  int boundMs)
{
    std::map<size_t, dkCheckResult> byIndex;
    EXPECT_TRUE(engine.Start(std::move(targets), request, options)) << engine.StartProblem();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::vector<dkCheckResult> results;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < bound) {
        engine.WaitForResults(std::chrono::milliseconds(50));
        ended = engine.TakeResults(&results);
    }
    EXPECT_TRUE(ended) << "the check did not end within " << boundMs << " ms";
    engine.Stop();
    for (dkCheckResult& r : results) {
        EXPECT_EQ(byIndex.count(r.index), 0u) << "two results for row " << r.index;
        byIndex[r.index] = std::move(r);
    }
    return byIndex;
}
