// One deadline per action: a Send or a Connect ends at its time-out counted from its
// own start, however its lookups, connect and reads share that time. Real TCP and a
// name server on 127.0.0.1.
#include "exchange/connection.h"
#include "exchange/recording_observer.h"
#include "support/dns_peer.h"
#include "support/fault_peer.h"
#include "support/loopback_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

// The peer sends its reply one byte a second and never ends it: a time-out kept per
// read would start again with every byte, so only the Send's one deadline ends it.
TEST(ConnectionDeadline, ASendFedOneByteASecondEndsAtItsTimeOutWithTheBytesThatCame)
{
    const std::string reply = "HTTP/1.0 200 OK\r\nServer: drip\r\n\r\nslow body";
    dkFaultPeer drip(dkFaultKind::Trickle, reply, true, 0, 1000);
    dkRecordingObserver observer;
    dkConnection connection;
    connection.SetObserver(&observer);
    ASSERT_TRUE(connection.Connect("127.0.0.1", drip.Port(), 3));
    // The Send's time-out counts from the Send, not from the connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto start = Clock::now();
    const int bytes = connection.Send("log/zqpost.pl", "localhost", "Nr=1", 300);
    const long long took = MsSince(start);

    EXPECT_GE(took, 2900);
    EXPECT_LT(took, 4000);
    // One byte at once, then one a second: three or four by the deadline.
    ASSERT_GE(bytes, 3);
    EXPECT_LE(bytes, 4);
    EXPECT_EQ(observer.m_received, std::vector<std::string>{reply.substr(0, static_cast<size_t>(bytes))});
    EXPECT_EQ(observer.m_sent.size(), 1u);
    EXPECT_FALSE(connection.WasStopped());
    EXPECT_FALSE(connection.IsConnected());
}

// The lookups and the connect share the Connect's time-out: a slow name server ends
// it at the time-out, and so does a lookup that took part of it before a connect
// that gets no answer.
TEST(ConnectionDeadline, AConnectEndsAtItsTimeOutHoweverItsLookupAndConnectShareIt)
{
    dkLoopbackPeer answering({"ok"});
    dkFullListener silent;
    ASSERT_NE(silent.Port(), 0);
    dkDnsPeer dns({{"slow.test", {"127.0.0.1", 2000}}, {"part.test", {"127.0.0.1", 600}}});
    struct Case
    {
        const char* what;
        const char* host;
        uint16_t port;
    } const cases[] = {
        {"the lookup outlasts the time-out", "slow.test", answering.Port()},
        {"the lookup takes part, the connect gets no answer", "part.test", silent.Port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkConnection connection;
        connection.SetNameServers(dns.Server());
        const int queriesBefore = dns.Queries();

        const auto start = Clock::now();
        EXPECT_FALSE(connection.Connect(c.host, c.port, 1));
        const long long took = MsSince(start);

        EXPECT_GE(took, 900);
        EXPECT_LT(took, 1500);
        EXPECT_GT(dns.Queries(), queriesBefore);
        EXPECT_FALSE(connection.WasStopped());
        EXPECT_FALSE(connection.IsConnected());
        EXPECT_TRUE(connection.HasAddress());
    }
    EXPECT_EQ(answering.Connections(), 0);
}
