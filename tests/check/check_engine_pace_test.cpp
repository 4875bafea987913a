#include "check/check_engine.h"
#include "check/check_run.h"

#include "support/loopback_peer.h"
#include "support/peer_listener.h"
#include "support/private_network.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <poll.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// What a scripted peer does with a connection once it has read the request.
enum class Then { Answer, Reset, Close };

// A loopback proxy that treats its first `early` connections one way and every
// later one another, and notes when it accepted each.
class ScriptedPeer
{
public:
    ScriptedPeer(size_t early, Then first, Then later)
    {
        m_listener.Start([this, early, first, later](int fd, size_t index) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_accepted.push_back(Clock::now());
            }
            std::string request;
            char chunk[4096];
            while (!dkRequestComplete(request) && m_listener.Wait(fd, POLLIN, 2000)) {
                const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0)
                    return;
                request.append(chunk, static_cast<size_t>(got));
            }
            switch (index < early ? first : later) {
            case Then::Answer: dkSendAll(fd, OK_REPLY); break;
            case Then::Reset: dkResetOnClose(fd); break;
            case Then::Close: break;
            }
        });
    }
    ~ScriptedPeer() { m_listener.Stop(); }

    uint16_t Port() const { return m_listener.Port(); }
    std::vector<Clock::time_point> Accepted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accepted;
    }

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_accepted;
    dkPeerListener m_listener; // last: stopped before what its handlers touch goes
};

int64_t MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A reset or a connect not answered may be the network's: such a row is tried
// again, up to --retries more times. Every other verdict stands at once, and the
// result is the last try's.
TEST(CheckEngineRetries, OnlyAResetIsTriedAgainAndTheLastTryStands)
{
    const struct
    {
        const char* what;
        size_t early; // connections the peer treats as first says
        Then first, later;
        unsigned retries;
        dkVerdict verdict;
        unsigned tries;
    } cases[] = {
        {"a reset, then an answer", 1, Then::Reset, Then::Answer, 1, dkVerdict::Answered, 2},
        {"two resets, then an answer", 2, Then::Reset, Then::Answer, 5, dkVerdict::Answered, 3},
        {"a reset without retries", 1, Then::Reset, Then::Answer, 0, dkVerdict::Reset, 1},
        {"resets every time", 0, Then::Reset, Then::Reset, 2, dkVerdict::Reset, 3},
        {"an answer", 0, Then::Answer, Then::Answer, 3, dkVerdict::Answered, 1},
        {"closed without a reply", 1, Then::Close, Then::Answer, 3, dkVerdict::ClosedWithoutReply, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.early, c.first, c.later);
        dkCheckOptions options;
        options.timeoutMs = 3000;
        options.retries = c.retries;
        dkCheckEngine engine;
        const auto results =
            dkRunCheck(engine, {{"127.0.0.1", peer.Port(), 3, 300}}, dkProxyModeRequest("127.0.0.1"), options, 5000);
        ASSERT_EQ(results.size(), 1u);
        const dkCheckResult& r = results.at(0);
        EXPECT_EQ(r.verdict, c.verdict) << dkVerdictText(r.verdict);
        EXPECT_EQ(r.tries, c.tries);
        EXPECT_EQ(peer.Accepted().size(), c.tries);
        if (c.verdict == dkVerdict::Answered) {
            EXPECT_EQ(r.firstLine, "HTTP/1.1 200 OK");
        }
    }
}

// A refused connect is the proxy's answer: nothing listens there.
TEST(CheckEngineRetries, ARefusedConnectIsNotTriedAgain)
{
    dkCheckOptions options;
    options.timeoutMs = 3000;
    options.retries = 3;
    dkCheckEngine engine;
    const auto results = dkRunCheck(engine, {{"127.0.0.1", dkUnusedLoopbackPort(), 3, 300}},
                                    dkProxyModeRequest("127.0.0.1"), options, 5000);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.at(0).verdict, dkVerdict::Refused);
    EXPECT_EQ(results.at(0).tries, 1u);
}

// Rows whose connect is never answered (a private network drops every SYN to
// SILENT_PORT) are tried N+1 times, each try with a deadline of its own: the
// check takes about N+1 times what bounds one connect, whether that is the connect
// time-out or the whole time-out, and the row beside them that answers is tried once.
TEST(CheckEngineRetries, AConnectNeverAnsweredIsTriedAgainWithAFreshDeadline)
{
    const struct
    {
        const char* what;
        int64_t timeoutMs;
        int64_t connectTimeoutMs;
        unsigned retries;
    } cases[] = {
        {"the connect time-out", 5000, 300, 2},
        {"the whole time-out", 400, 0, 2},
        {"no retries", 5000, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const dkChildReport report = dkRunWithSilentPort([&c] {
            ScriptedPeer answers(0, Then::Answer, Then::Answer);
            const size_t silentRows = 20;
            std::vector<dkCheckTarget> targets;
            for (size_t i = 0; i < silentRows; ++i)
                targets.push_back({"127.0.0." + std::to_string(1 + i), SILENT_PORT, 80, 300});
            targets.push_back({"127.0.0.1", answers.Port(), 80, 300});
            dkCheckOptions options;
            options.timeoutMs = c.timeoutMs;
            options.connectTimeoutMs = c.connectTimeoutMs;
            options.retries = c.retries;
            const int64_t boundMs = c.connectTimeoutMs > 0 ? c.connectTimeoutMs : c.timeoutMs;
            const int64_t expectedMs = (c.retries + 1) * boundMs;
            dkCheckEngine engine;
            const auto started = Clock::now();
            const auto results = dkRunCheck(engine, targets, dkProxyModeRequest("127.0.0.1"), options, 10000);
            const int64_t elapsedMs = MsBetween(started, Clock::now());
            if (results.size() != targets.size())
                return std::to_string(results.size()) + " results of " + std::to_string(targets.size());
            std::string failures;
            for (size_t i = 0; i < silentRows; ++i) {
                const dkCheckResult& r = results.at(i);
                const std::string row = "row " + std::to_string(i) + ": ";
                if (r.verdict != dkVerdict::ConnectTimeout)
                    failures += row + dkVerdictText(r.verdict) + "\n";
                if (r.tries != c.retries + 1)
                    failures += row + std::to_string(r.tries) + " tries\n";
                // The last try's own time, not the row's since its first.
                if (r.totalUs < boundMs * 1000 - 20000 || r.totalUs > boundMs * 1000 + 250000)
                    failures += row + "its last try took " + std::to_string(r.totalUs / 1000) + " ms\n";
            }
            const dkCheckResult& answered = results.at(silentRows);
            if (answered.verdict != dkVerdict::Answered || answered.tries != 1)
                failures += std::string("the proxy that answers: ") + dkVerdictText(answered.verdict) + ", " +
                            std::to_string(answered.tries) + " tries\n";
            if (elapsedMs < expectedMs - 50 || elapsedMs > expectedMs + 700)
                failures += "the check took " + std::to_string(elapsedMs) + " ms, not about " +
                            std::to_string(expectedMs) + "\n";
            return failures;
        });
        if (report.code == 2)
            GTEST_SKIP() << report.message;
        EXPECT_EQ(report.code, 0) << report.message;
    }
}

// --rate N spreads new connections evenly, a try again as much as a row's first:
// the i-th connection the peer accepts comes no sooner than i/N s after the first,
// and the check takes no longer than that pace asks.
TEST(CheckEngineRate, NewConnectionsAreSpreadEvenlyAtTheRate)
{
    const struct
    {
        const char* what;
        size_t rows;
        unsigned rate;
        unsigned retries;
        Then then;
    } cases[] = {
        {"50 rows at 20 a second", 50, 20, 0, Then::Answer},
        {"one row reset and tried again 4 times at 10 a second", 1, 10, 4, Then::Reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(0, c.then, c.then);
        std::vector<dkCheckTarget> targets(c.rows, {"127.0.0.1", peer.Port(), 5, 300});
        dkCheckOptions options;
        options.timeoutMs = 5000;
        options.rate = c.rate;
        options.retries = c.retries;
        dkCheckEngine engine;
        const auto started = Clock::now();
        const auto results = dkRunCheck(engine, targets, dkProxyModeRequest("127.0.0.1"), options, 10000);
        const int64_t elapsedMs = MsBetween(started, Clock::now());
        ASSERT_EQ(results.size(), c.rows);
        const std::vector<Clock::time_point> accepted = peer.Accepted();
        const size_t connections = c.rows * (c.retries + 1);
        ASSERT_EQ(accepted.size(), connections);
        const int64_t paceMs = static_cast<int64_t>((connections - 1) * 1000 / c.rate);
        for (size_t i = 1; i < accepted.size(); ++i)
            EXPECT_GE(MsBetween(accepted[0], accepted[i]), static_cast<int64_t>(i * 1000 / c.rate) - 15)
                << "connection " << i;
        EXPECT_GE(elapsedMs, paceMs - 15);
        EXPECT_LE(elapsedMs, paceMs + 600);
        for (const auto& [index, r] : results)
            EXPECT_EQ(r.verdict, c.then == Then::Answer ? dkVerdict::Answered : dkVerdict::Reset) << "row " << index;
    }
}

// A check waiting for its next start at a slow rate still ends at once on Stop.
TEST(CheckEngineRate, StopEndsACheckWaitingForTheRate)
{
    ScriptedPeer peer(0, Then::Answer, Then::Answer);
    std::vector<dkCheckTarget> targets(10, {"127.0.0.1", peer.Port(), 5, 300});
    dkCheckOptions options;
    options.timeoutMs = 5000;
    options.rate = 1;
    dkCheckEngine engine;
    ASSERT_TRUE(engine.Start(targets, dkProxyModeRequest("127.0.0.1"), options)) << engine.StartProblem();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopped = Clock::now();
    engine.Stop();
    EXPECT_LT(MsBetween(stopped, Clock::now()), 100);
    EXPECT_FALSE(engine.IsRunning());
    std::vector<dkCheckResult> results;
    EXPECT_TRUE(engine.TakeResults(&results));
    EXPECT_LE(results.size(), 1u);
    EXPECT_EQ(peer.Accepted().size(), 1u);
}

} // namespace
