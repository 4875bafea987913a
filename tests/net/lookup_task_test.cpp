// The window's lookups: forward and reverse, bounded by their time-out, ended by a
// stop. A name server on 127.0.0.1 answers as told; the documentation addresses it
// hands out (192.0.2.x, 2001:db8::x) are only looked up, never connected to.
#include "net/lookup_task.h"
#include "support/dns_peer.h"
#include "support/private_hosts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Set by a lookup's done on the task's thread, awaited on the test's.
class Ended
{
public:
    dkLookupTask::Done Done()
    {
        return [state = m_state] {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ended = true;
            state->changed.notify_all();
        };
    }
    bool Wait(int limitMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_state->ended; });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

enum class Kind { AddressOf, NameOf };

// Runs one lookup to its end; what it found, or "(no end)" when done never ran.
std::string LookUp(dkLookupTask& task, Kind kind, const std::string& host, uint16_t timeoutSeconds = 5)
{
    Ended ended;
    if (kind == Kind::AddressOf)
        task.StartAddressOf(host, 80, timeoutSeconds, ended.Done());
    else
        task.StartNameOf(host, 80, timeoutSeconds, ended.Done());
    if (!ended.Wait())
        return "(no end)";
    return task.Finish();
}

// Names and reverse names as the test's name server knows them.
std::map<std::string, dkDnsAnswer> KnownNames()
{
    return {
        {"far.test", {"192.0.2.7", 0}},
        {"six.test", {"2001:db8::7", 0}},
        {"late.test", {"192.0.2.5", 300}},
        {"silent.test", {"192.0.2.1", 60000}},
        {"part.test", {"192.0.2.9", 600}},
        {dkReverseName("192.0.2.7"), dkDnsAnswer::PointerTo("seven.example")},
        {dkReverseName("2001:db8::7"), dkDnsAnswer::PointerTo("six.example")},
        {dkReverseName("192.0.2.9"), dkDnsAnswer::PointerTo("never.example", 60000)},
        {dkReverseName("127.0.0.1"), dkDnsAnswer::PointerTo("elsewhere.example")},
    };
}

class LookupTaskTest : public testing::Test
{
protected:
    LookupTaskTest() { m_task.SetNameServers(m_dns.Server()); }

    dkDnsPeer m_dns{KnownNames()};
    dkLookupTask m_task;
};

} // namespace

TEST_F(LookupTaskTest, LookupsFindWhatTheNameServerOrTheTextItselfGives)
{
    struct Case
    {
        Kind kind;
        const char* host;
        const char* found;
        bool asksNameServer;
    } const cases[] = {
        {Kind::AddressOf, "far.test", "192.0.2.7", true},
        {Kind::AddressOf, "six.test", "2001:db8::7", true},
        {Kind::AddressOf, "nowhere.test", "", true},
        {Kind::AddressOf, "[::1]", "::1", false},
        {Kind::AddressOf, "192.0.2.44", "192.0.2.44", false},
        {Kind::AddressOf, "300.300.300.300", "", false},
        {Kind::NameOf, "far.test", "seven.example", true},
        {Kind::NameOf, "192.0.2.7", "seven.example", true},
        {Kind::NameOf, "[2001:db8::7]", "six.example", true},
        {Kind::NameOf, "192.0.2.8", "", true},
        {Kind::NameOf, "nowhere.test", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind == Kind::NameOf ? "name of " : "address of ") + c.host);
        const int queriesBefore = m_dns.Queries();
        EXPECT_EQ(LookUp(m_task, c.kind, c.host), c.found);
        EXPECT_FALSE(m_task.WasStopped());
        EXPECT_FALSE(m_task.IsBusy());
        EXPECT_EQ(m_dns.Queries() > queriesBefore, c.asksNameServer);
    }
}

// A name server knows nothing of this machine's loopback: its name comes from the
// hosts file, even where a name server would have an answer.
TEST(LookupTaskLoopback, LoopbackIsNamedFromTheHostsFileWithoutAskingTheNameServer)
{
    const dkChildReport result =
        dkRunWithHostsFile("127.0.0.1 loop.relayprober.test localhost\n::1 six.relayprober.test\n", [] {
            dkDnsPeer dns(KnownNames());
            dkLookupTask task;
            task.SetNameServers(dns.Server());
            const struct
            {
                const char* host;
                const char* name;
            } cases[] = {
                {"127.0.0.1", "loop.relayprober.test"},
                {"[::1]", "six.relayprober.test"},
                {"127.0.0.2", "localhost"},
            };
            std::string failures;
            for (const auto& c : cases) {
                const auto start = Clock::now();
                const std::string name = LookUp(task, Kind::NameOf, c.host);
                if (name != c.name)
                    failures += std::string(c.host) + " was named \"" + name + "\"\n";
                if (MsSince(start) > 500)
                    failures += std::string(c.host) + " took its time\n";
            }
            if (dns.Queries() != 0)
                failures += "the name server was asked " + std::to_string(dns.Queries()) + " times\n";
            return failures;
        });
    if (result.code == 2)
        GTEST_SKIP() << result.message;
    EXPECT_EQ(result.code, 0) << result.message;
}

// The name server never answers: each query of its own would wait 5 s, twice. The
// forward and the reverse step of one lookup share its time-out.
TEST_F(LookupTaskTest, ALookupTheNameServerNeverAnswersEndsAtItsTimeOut)
{
    const struct
    {
        const char* what;
        Kind kind;
        const char* host;
    } cases[] = {
        {"forward", Kind::AddressOf, "silent.test"},
        {"reverse of an address", Kind::NameOf, "192.0.2.9"},
        {"reverse after a forward step that took part of the time", Kind::NameOf, "part.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = Clock::now();
        EXPECT_EQ(LookUp(m_task, c.kind, c.host, 1), "");
        const long long took = MsSince(start);
        EXPECT_GE(took, 900);
        EXPECT_LT(took, 1500);
        EXPECT_FALSE(m_task.WasStopped());
    }
}

TEST_F(LookupTaskTest, AStopEndsTheLookupAtOnceAndAStaleOneLeavesTheNextAlone)
{
    Ended stopped;
    m_task.StartAddressOf("silent.test", 80, 30, stopped.Done());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // What the wait window names while the name server is asked.
    EXPECT_EQ(m_task.LookingUp(), "silent.test");
    const auto stopAt = Clock::now();
    m_task.RequestStop();
    ASSERT_TRUE(stopped.Wait());
    EXPECT_LT(MsSince(stopAt), 300);
    // A second stop, after the end but before the window took it, is stale.
    m_task.RequestStop();
    EXPECT_EQ(m_task.Finish(), "");
    EXPECT_TRUE(m_task.WasStopped());
    EXPECT_EQ(m_task.LookingUp(), "");

    EXPECT_EQ(LookUp(m_task, Kind::AddressOf, "late.test"), "192.0.2.5");
    EXPECT_FALSE(m_task.WasStopped());
    // A stop asked for between lookups changes nothing either.
    m_task.RequestStop();
    EXPECT_EQ(LookUp(m_task, Kind::NameOf, "192.0.2.7"), "seven.example");
    EXPECT_FALSE(m_task.WasStopped());
}
