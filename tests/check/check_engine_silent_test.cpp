#include "check/check_engine.h"
#include "check/check_run.h"

#include "support/fault_peer.h"
#include "support/private_network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Most dead proxies of a public list never answer the connect. In a private network
// whose SILENT_PORT drops every SYN, rows of such proxies, many at once beside one
// that answers, each end where the bound of their connect says: their connect
// time-out, or the whole time-out where that comes first or there is none.
TEST(CheckEngineSilentProxies, AConnectNeverAnsweredEndsAtItsOwnTimeOutNotAtTheWholeOne)
{
    const struct
    {
        const char* what;
        int64_t timeoutMs;    // 0: each row's own, rowSeconds
        uint16_t rowSeconds;
        int64_t connectTimeoutMs;
        bool detectKind;
        dkProxyKind kind;
        int endsAtMs;
        std::string reply; // the silent rows' Reply column
    } cases[] = {
        {"a connect time-out", 5000, 80, 300, false, dkProxyKind::Http, 300,
         "no answer within the connect time-out of 0.3 s"},
        {"SOCKS5", 5000, 80, 300, false, dkProxyKind::Socks5, 300, "no answer within the connect time-out of 0.3 s"},
        // A connect never answered shows no kind: none other is tried after it.
        {"kind detection", 5000, 80, 300, true, dkProxyKind::Http, 300,
         "no answer within the connect time-out of 0.3 s"},
        {"each row's own time-out", 0, 80, 400, false, dkProxyKind::Http, 400,
         "no answer within the connect time-out of 0.4 s"},
        {"no connect time-out", 700, 80, 0, false, dkProxyKind::Http, 700, ""},
        // The row's time-out is shorter than the connect time-out: it still bounds the row.
        {"a row's time-out first", 0, 1, 3000, false, dkProxyKind::Http, 1000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const dkChildReport report = dkRunWithSilentPort([&c] {
            const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
            dkFaultPeer answers(dkFaultKind::Answer, OK_REPLY, false);
            const size_t silentRows = 300;
            std::vector<dkCheckTarget> targets;
            for (size_t i = 0; i < silentRows; ++i) {
                dkCheckTarget target{"127.0.0." + std::to_string(1 + i % 200), SILENT_PORT, c.rowSeconds, 300};
                target.kind = c.kind;
                target.kindGiven = c.kind != dkProxyKind::Http;
                targets.push_back(target);
            }
            targets.push_back({"127.0.0.1", answers.Port(), c.rowSeconds, 300});
            dkCheckOptions options;
            options.timeoutMs = c.timeoutMs;
            options.connectTimeoutMs = c.connectTimeoutMs;
            options.detectKind = c.detectKind;
            dkCheckEngine engine;
            const auto started = Clock::now();
            const auto results = dkRunCheck(engine, targets, dkProxyModeRequest("127.0.0.1"), options, 10000);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            if (results.size() != targets.size())
                return std::to_string(results.size()) + " results of " + std::to_string(targets.size());
            std::string failures;
            for (size_t i = 0; i < silentRows && failures.size() < 2000; ++i) {
                const dkCheckResult& r = results.at(i);
                const std::string row = "row " + std::to_string(i) + ": ";
                if (r.verdict != dkVerdict::ConnectTimeout)
                    failures += row + dkVerdictText(r.verdict) + "\n";
                if (r.firstLine != c.reply)
                    failures += row + "reply \"" + r.firstLine + "\"\n";
                if (r.connectUs != -1)
                    failures += row + "connected\n";
                if (r.totalUs < c.endsAtMs * 1000 - 20000 || r.totalUs > c.endsAtMs * 1000 + 250000)
                    failures += row + "ended after " + std::to_string(r.totalUs / 1000) + " ms\n";
            }
            if (results.at(silentRows).verdict != dkVerdict::Answered)
                failures += std::string("the proxy that answers: ") + dkVerdictText(results.at(silentRows).verdict) +
                            "\n";
            if (elapsed.count() > c.endsAtMs + 700)
                failures += "the check took " + std::to_string(elapsed.count()) + " ms\n";
            return failures;
        });
        if (report.code == 2)
            GTEST_SKIP() << report.message;
        EXPECT_EQ(report.code, 0) << report.message;
    }
}

} // namespace
