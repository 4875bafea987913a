// The connection against a scripted peer on 127.0.0.1: real TCP, short time-outs.
#include "exchange/connection.h"
#include "exchange/recording_observer.h"
#include "support/fault_peer.h"
#include "support/loopback_peer.h"
#include "wire/request_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// In seconds, as Connect takes it. A Send whose reply has no recognisable end lasts this long when
// the peer stays open.
const uint16_t TEST_TIMEOUT = 2;

using RecordingObserver = dkRecordingObserver;

// Every test starts with a new connection that has no address yet, and an observer that keeps the
// requests and replies it is shown, in order.
class ConnectionTest : public testing::Test
{
protected:
    ConnectionTest() { m_connection.SetObserver(&m_observer); }

    // Send has no time-out parameter: it uses the one given here, counted afresh. A test therefore
    // sets the limit for its later Sends with this call.
    bool ConnectTo(const dkLoopbackPeer& peer, uint16_t timeout = TEST_TIMEOUT)
    {
        return m_connection.Connect("127.0.0.1", peer.Port(), timeout);
    }
    // Returns what Send returns, the count of reply bytes read. 0 stands both for a reply without
    // bytes and for a request that could not be sent, so tests tell the two apart by what the
    // observer holds.
    int SendUsual(uint16_t keepAlive = 300)
    {
        return m_connection.Send("log/zqpost.pl", "localhost", "Nr=12345&Daten=QWERTZU", keepAlive);
    }

    // Declared before the connection, so it is destroyed after it and the pointer given to
    // SetObserver stays valid for the connection's whole life.
    RecordingObserver m_observer;
    dkConnection m_connection;
};

// Counts up as "0,1,2,", so a reply with a lost or repeated block differs from the expected text,
// which a run of one letter would not show.
std::string Numbered(size_t size)
{
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += std::to_string(i) + ",";
    // The loop can overshoot by part of a number; this cuts the text to the exact size.
    text.resize(size);
    return text;
}

} // namespace

TEST_F(ConnectionTest, ReplyThenCloseIsReadWholeAndConnectionCloses)
{
    // No Content-Length is given, so the peer's close is what ends this reply.
    const std::string reply = "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nhello";
    dkLoopbackPeer peer({reply});
    ASSERT_TRUE(ConnectTo(peer));
    EXPECT_TRUE(m_connection.IsConnected());
    EXPECT_EQ(m_connection.m_peerName, "localhost");

    EXPECT_EQ(SendUsual(), static_cast<int>(reply.size()));
    EXPECT_FALSE(m_connection.IsConnected());

    const std::string expected =
        dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "localhost", "Nr=12345&Daten=QWERTZU", 300, "");
    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    EXPECT_EQ(peer.Requests(), std::vector<std::string>{expected});
    EXPECT_EQ(m_observer.m_sent, std::vector<std::string>{expected});
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{reply});
}

TEST_F(ConnectionTest, ShortReplyOnAnOpenConnectionEndsAfterTheTimeout)
{
    // The false keeps the peer's side open after the reply. Ten bytes that are no HTTP response
    // have no end to recognise, so the Send waits for its time-out and then hands over what came.
    dkLoopbackPeer peer({"0123456789", false});
    ASSERT_TRUE(ConnectTo(peer, 1));
    // The Send's time-out counts from its own start, not from the Connect's.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendUsual(), 10);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

    // Counted from the Connect, the 1 s would have only about 600 ms left after the sleep and miss
    // this lower bound.
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 4000);
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{"0123456789"});
    EXPECT_FALSE(m_connection.IsConnected());
}

TEST_F(ConnectionTest, LongReplyIsCutAt3000Bytes)
{
    const std::string reply = Numbered(5000);
    dkLoopbackPeer peer({reply});
    ASSERT_TRUE(ConnectTo(peer));

    // The result counts the bytes kept, not the 5000 the peer had to send, and the rest does not
    // turn up as a second reply.
    EXPECT_EQ(SendUsual(), 3000);
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{reply.substr(0, 3000)});
}

TEST_F(ConnectionTest, ReplyBytesArriveUnconverted)
{
    // Latin-1 letters, and a three-byte UTF-8 character cut by the 3000-byte limit.
    std::string reply = "caf\xE9 \xFC\xDF ";
    // Fills the text to 2998 bytes, so the three bytes of the euro sign are numbers 2999 to 3001
    // and the limit falls behind the second. E2 82 must arrive as they are, neither dropped nor
    // replaced.
    reply += std::string(2998 - reply.size(), 'x');
    reply += "\xE2\x82\xAC tail";
    dkLoopbackPeer peer({reply});
    ASSERT_TRUE(ConnectTo(peer));

    EXPECT_EQ(SendUsual(), 3000);
    ASSERT_EQ(m_observer.m_received.size(), 1u);
    EXPECT_EQ(m_observer.m_received[0], reply.substr(0, 3000));
}

TEST_F(ConnectionTest, ReplyWithNulIsCountedWholeButShownUpToTheNul)
{
    // The length is given because a string made from the literal alone would end before the NUL.
    const std::string reply("ab\0cd", 5);
    dkLoopbackPeer peer({reply});
    ASSERT_TRUE(ConnectTo(peer));

    EXPECT_EQ(SendUsual(), 5);
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{"ab"});
}

TEST_F(ConnectionTest, PeerClosingWithoutReplyGivesZeroAndAnEmptyResponse)
{
    dkLoopbackPeer peer({""});
    ASSERT_TRUE(ConnectTo(peer));

    EXPECT_EQ(SendUsual(), 0);
    EXPECT_EQ(m_observer.m_sent.size(), 1u);
    // A request that went out is answered by one text even when no byte came back. If nothing is
    // sent, the observer gets no text at all.
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{""});
}

TEST_F(ConnectionTest, EverySendUsesItsOwnConnection)
{
    dkLoopbackPeer peer({"ok"});
    ASSERT_TRUE(ConnectTo(peer));

    // This Send uses the connection opened above, which ends with the reply. The next one has to
    // open its own to the address that was kept.
    EXPECT_EQ(SendUsual(), 2);
    EXPECT_EQ(SendUsual(), 2);

    ASSERT_TRUE(peer.WaitForRequests(2, 2000));
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], m_observer.m_sent[0]);
    EXPECT_EQ(requests[1], m_observer.m_sent[1]);
}

TEST_F(ConnectionTest, SendBeforeAnyConnectWritesNothing)
{
    // The connection is never told about this peer, which is there to count connections that
    // should not come.
    dkLoopbackPeer peer({"ok"});

    EXPECT_EQ(SendUsual(), 0);
    EXPECT_FALSE(m_connection.HasAddress());
    EXPECT_TRUE(m_observer.m_sent.empty());
    EXPECT_TRUE(m_observer.m_received.empty());
    EXPECT_FALSE(m_connection.Reconnect());
    EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(ConnectionTest, RefusedConnectKeepsTheAddressForTheNextSend)
{
    // With nobody listening, the loopback refuses at once, so this Connect fails without waiting
    // for its time-out.
    const uint16_t port = dkUnusedLoopbackPort();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(m_connection.Connect("127.0.0.1", port, TEST_TIMEOUT));
    EXPECT_TRUE(m_connection.HasAddress());
    EXPECT_FALSE(m_connection.IsConnected());

    // Still nobody listening: nothing is sent and nothing shown.
    EXPECT_EQ(SendUsual(), 0);
    EXPECT_TRUE(m_observer.m_sent.empty());
    EXPECT_TRUE(m_observer.m_received.empty());

    // The peer takes the very port that was refused. No further Connect is made, so the Send can
    // reach it only through the address kept from the failed one.
    dkPeerScript script{"late"};
    script.port = port;
    dkLoopbackPeer peer(script);
    ASSERT_EQ(peer.Port(), port);
    EXPECT_EQ(SendUsual(), 4);
    EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(ConnectionTest, ReconnectWhileConnectedChangesNothing)
{
    dkLoopbackPeer peer({"ok"});
    ASSERT_TRUE(ConnectTo(peer));

    // False means here that no connection was made, although one is open.
    EXPECT_FALSE(m_connection.Reconnect());
    EXPECT_TRUE(m_connection.IsConnected());

    EXPECT_EQ(SendUsual(), 2);
    // A second connection would be accepted only after the first has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(ConnectionTest, SecondConnectReplacesTheAddress)
{
    dkLoopbackPeer first({"first"});
    dkLoopbackPeer second({"second"});
    ASSERT_TRUE(ConnectTo(first));
    ASSERT_TRUE(ConnectTo(second));

    // The length of "second"; the first peer's reply would have given 5.
    EXPECT_EQ(SendUsual(), 6);
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{"second"});
    ASSERT_TRUE(second.WaitForRequests(1, 2000));
    EXPECT_EQ(second.Requests().size(), 1u);
    // The first connection was dropped without a request on it.
    for (const std::string& request : first.Requests())
        EXPECT_EQ(request, "");
}

TEST_F(ConnectionTest, HostThatDoesNotResolveNeverFallsBackToTheLastAddress)
{
    // Neither text can name a host: the C library refuses the dotted one without
    // asking any name server, and the empty one is never looked up.
    for (const char* host : {"300.300.300.300", ""}) {
        SCOPED_TRACE(host);
        dkLoopbackPeer peer({"ok"});
        ASSERT_TRUE(ConnectTo(peer));
        // Shows that the good address works and uses up its connection. From here on, a fallback
        // to that address would need a new connection, which the peer would count.
        ASSERT_EQ(SendUsual(), 2);
        m_observer.m_sent.clear();

        EXPECT_FALSE(m_connection.Connect(host, peer.Port(), TEST_TIMEOUT));
        EXPECT_EQ(m_connection.m_peerName, "");
        EXPECT_FALSE(m_connection.IsConnected());
        // HasAddress tells that a Connect was given an address, not that its host could be
        // resolved.
        EXPECT_TRUE(m_connection.HasAddress());
        EXPECT_EQ(SendUsual(), 0);
        EXPECT_TRUE(m_observer.m_sent.empty());
        EXPECT_EQ(peer.Connections(), 1);
    }
}

TEST_F(ConnectionTest, WriteThatCannotFinishDropsTheConnection)
{
    // A listener that never accepts: the connection opens, but nobody reads, so a
    // large request fills the buffers and the write runs into the time-out.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port in addr is still 0, so the system picks a free one, and getsockname reads it back
    // for the Connect.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);

    // The system completes the TCP handshake for a listening socket before anyone accepts, so this
    // succeeds.
    ASSERT_TRUE(m_connection.Connect("127.0.0.1", ntohs(addr.sin_port), 1));
    const std::string body(32 * 1024 * 1024, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_connection.Send("p", "localhost", body.c_str(), 300), 0);
    // The time-out is 1 s. The wide limit leaves room for a slow machine and still catches a write
    // that goes on without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // The request was shown, no reply was, and the half-written connection is gone,
    // so the next Send cannot append to it.
    EXPECT_EQ(m_observer.m_sent.size(), 1u);
    EXPECT_TRUE(m_observer.m_received.empty());
    EXPECT_FALSE(m_connection.IsConnected());
    // Kept open until now: closing it earlier could reset the connection, and the write would end
    // by that error instead of the time-out.
    close(listener);
}

TEST_F(ConnectionTest, KeepAliveBelow50BecomesThe300SentAndKept)
{
    // 49 and 50 lie on either side of the limit, and 65535 is the largest value the type holds. In
    // SOAP mode the value is raised and kept as well, although that form of request does not carry
    // it.
    struct Case
    {
        int mode;
        uint16_t given;
        uint16_t used;
    } const cases[] = {
        {MODE_PROXY, 0, 300},   {MODE_PROXY, 49, 300},       {MODE_PROXY, 50, 50},
        {MODE_PROXY, 1000, 1000}, {MODE_PROXY, 65535, 65535}, {MODE_SOAP, 0, 300},
    };
    dkLoopbackPeer peer({"ok"});
    ASSERT_TRUE(ConnectTo(peer));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", keep-alive " << c.given);
        // Emptied for each case, so that the one entry looked at below belongs to this case's
        // Send.
        m_observer.m_sent.clear();
        m_connection.m_mode = c.mode;
        ASSERT_EQ(SendUsual(c.given), 2);
        EXPECT_EQ(m_connection.GetKeepAlive(), c.used);
        ASSERT_EQ(m_observer.m_sent.size(), 1u);
        const std::string& sent = m_observer.m_sent[0];
        // Keep-Alive is the last header of the proxy form, so the search takes in the empty line
        // behind it.
        if (c.mode == MODE_SOAP)
            EXPECT_EQ(sent.find("Keep-Alive"), std::string::npos);
        else
            EXPECT_NE(sent.find("\nKeep-Alive: " + std::to_string(c.used) + "\n\n"), std::string::npos);
    }
}

TEST_F(ConnectionTest, SoapModeSendsTheSoapFormWithItsAction)
{
    dkLoopbackPeer peer({"ok"});
    ASSERT_TRUE(ConnectTo(peer));
    // Mode and action are read when the request is composed, so they can be set on a connection
    // that is already open.
    m_connection.m_mode = MODE_SOAP;
    m_connection.m_soapAction = "urn:check";

    EXPECT_EQ(m_connection.Send("/svc", "localhost", "<a/>", 300), 2);
    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    EXPECT_EQ(peer.Requests()[0], dkComposeRequest(MODE_SOAP, "/svc", "localhost", "<a/>", 300, "urn:check"));
}

TEST_F(ConnectionTest, BodyBytesGoOutUnchanged)
{
    // Bytes that are not UTF-8, a UTF-8 letter and a CR LF: a conversion of the text or of its
    // line ends would change them or their number.
    const std::string body = "a=\xE9\xFF\x80&b=\xC3\xA4\r\n";
    dkLoopbackPeer peer({"ok"});
    ASSERT_TRUE(ConnectTo(peer));

    EXPECT_EQ(m_connection.Send("p", "localhost", body.c_str(), 300), 2);
    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    const std::string request = peer.Requests()[0];
    // The two line feeds after the body belong to the request's form. Content-Length does not
    // count them: it gives 12, the size of the body alone.
    EXPECT_EQ(request.substr(request.size() - body.size() - 2), body + "\n\n");
    EXPECT_NE(request.find("\nContent-Length: " + std::to_string(body.size()) + "\n"), std::string::npos);
}

TEST(NameLookup, LoopbackResolvesBothWays)
{
    // Both lookups rely on the machine's own name tables, and the second on getting the IPv4
    // address even where localhost also stands for ::1.
    EXPECT_EQ(ResolveHostName("127.0.0.1", 80), "localhost");
    EXPECT_EQ(ResolveAddress("localhost", 80), "127.0.0.1");
}

// How a Send ends: a complete HTTP response ends it at once, even on a connection the
// peer keeps open; anything else keeps the old ends (close, 3000 bytes, time-out).
TEST_F(ConnectionTest, CompleteResponseOnAKeptOpenConnectionEndsTheReadAtOnce)
{
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: ";
    // Brings the reply to 300 bytes: the 7 are the three digits of the length and the CR LF CR LF
    // behind it. The head takes 57, which leaves a body of 236. Should the head change so much
    // that the length has other than three digits, the assertion on the size fails.
    std::string body(300 - head.size() - 7, 'b');
    const std::string reply = head + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(reply.size(), 300u);
    dkLoopbackPeer peer({reply, false});
    // The peer stays open and the time-out is 5 s, so a Send that missed the end of the response
    // would overrun the 1500 ms allowed below.
    ASSERT_TRUE(ConnectTo(peer, 5));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendUsual(), 300);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{reply});
    EXPECT_FALSE(m_connection.WasStopped());
}

TEST_F(ConnectionTest, AnInterimResponseIsReadPastToTheOneThatAnswers)
{
    const dkFaultScript script = dkInterimThenAnswer();
    dkFaultPeer peer(script);
    ASSERT_TRUE(m_connection.Connect("127.0.0.1", peer.Port(), 5));

    const auto start = std::chrono::steady_clock::now();
    // The interim response is not taken out: both parts are counted and handed to the observer as
    // one text.
    const std::string whole = script.reply + script.laterReply;
    EXPECT_EQ(SendUsual(), static_cast<int>(whole.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{whole});
}

// The peer answers as soon as it accepts and resets the connection; by the time the
// request is written, the reset has come, so the write fails, small or large. The
// same when the Send opens the connection itself and writes while it opens.
TEST_F(ConnectionTest, AReplyFollowedByAResetIsTheReply)
{
    const std::string forbidden = "HTTP/1.0 403 Forbidden\r\n\r\nno";
    dkFaultPeer peer(dkFaultKind::AnswerAtOnceThenReset, forbidden);
    for (const bool sendConnects : {false, true}) {
        for (const size_t bodySize : {size_t(10), size_t(4 * 1024 * 1024)}) {
            SCOPED_TRACE(testing::Message() << "the Send connects: " << sendConnects << ", body " << bodySize);
            m_observer.m_received.clear();
            m_observer.m_sent.clear();
            ASSERT_TRUE(m_connection.Connect("127.0.0.1", peer.Port(), 2));
            if (sendConnects) {
                // Uses up the connection that Connect opened, so the Send under test has to open
                // its own.
                ASSERT_EQ(m_connection.Send("p", "localhost", "", 300), static_cast<int>(forbidden.size()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Ten bytes fit into one write, while 4 MiB may fail part of the way. In both cases
            // the Send must go on to read the reply that is already there instead of giving up at
            // the failed write.
            const std::string body(bodySize, 'a');
            EXPECT_EQ(m_connection.Send("p", "localhost", body.c_str(), 300), static_cast<int>(forbidden.size()));
            EXPECT_EQ(m_observer.m_received.back(), forbidden);
            // A request counts as shown even if its write failed. The second one is that of the
            // Send that used up the first connection.
            EXPECT_EQ(m_observer.m_sent.size(), sendConnects ? 2u : 1u);
            EXPECT_FALSE(m_connection.IsConnected());
        }
    }
}

namespace {

// Asks for a stop once the wait has gone on for stopAfterMs, as the window's Stop does.
void StopAfter(dkConnection& connection, int stopAfterMs, int* calls)
{
    // The time runs from the moment the hook is set, not from the start of the wait, so a test
    // sets it right before the action it wants to stop.
    const auto start = std::chrono::steady_clock::now();
    // The connection calls this again and again while it waits. The hook holds a reference to the
    // connection and the pointer to the counter, so it must not run once either is gone.
    connection.SetWaitHook([&connection, start, stopAfterMs, calls] {
        ++*calls;
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(stopAfterMs))
            connection.RequestStop();
    });
}

} // namespace

TEST_F(ConnectionTest, StopEndsAWaitingReadWithWhatHadArrived)
{
    const std::string partial = "HTTP/1.0 200 OK\nContent-Length: 500\n\nonly part";
    dkLoopbackPeer peer({partial, false});
    // The peer stays open and owes most of the 500 bytes it announced, so without the stop this
    // Send would last 30 s.
    ASSERT_TRUE(ConnectTo(peer, 30));
    int calls = 0;
    StopAfter(m_connection, 300, &calls);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendUsual(), static_cast<int>(partial.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(m_connection.WasStopped());
    // Five calls within about 300 ms show that the wait looks for a stop often enough to end soon
    // after one is asked for.
    EXPECT_GE(calls, 5);
    EXPECT_EQ(m_observer.m_sent.size(), 1u);
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{partial});
    EXPECT_FALSE(m_connection.IsConnected());
}

TEST_F(ConnectionTest, ConnectThatGetsNoAnswerWaitsForTheTimeoutOrAStop)
{
    // A connect to this listener is neither accepted nor refused, so it lasts until a time-out or
    // a stop.
    dkFullListener listener;
    ASSERT_NE(listener.Port(), 0);
    {
        SCOPED_TRACE("stop");
        int calls = 0;
        StopAfter(m_connection, 200, &calls);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(m_connection.Connect("127.0.0.1", listener.Port(), 30));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(m_connection.WasStopped());
        EXPECT_FALSE(m_connection.IsConnected());
        // The counter ends with this block while the connection lives on, so the hook that points
        // to it has to go first.
        m_connection.SetWaitHook(nullptr);
    }
    // A later connect is not stopped by the stop that ended this one, and its own
    // shorter time-out holds.
    for (const bool sendConnects : {false, true}) {
        SCOPED_TRACE(sendConnects ? "time-out of a Send that connects" : "time-out");
        m_observer.m_sent.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(m_connection.Connect("127.0.0.1", listener.Port(), 1));
        // The failed Connect has kept the address, so this Send tries to connect again and waits
        // out a full second of its own. Together that is about 2 s, hence the lower bound of 1900
        // ms.
        if (sendConnects) {
            EXPECT_EQ(SendUsual(), 0);
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(sendConnects ? 1900 : 900));
        EXPECT_LT(waited, std::chrono::seconds(sendConnects ? 5 : 3));
        EXPECT_FALSE(m_connection.WasStopped());
        // No request went out: the connection never opened.
        EXPECT_TRUE(m_observer.m_sent.empty());
    }
    // After a stop and several time-outs the same object still connects, and WasStopped speaks of
    // the latest action, not of the earlier stop.
    dkLoopbackPeer peer({"ok"});
    EXPECT_TRUE(ConnectTo(peer));
    EXPECT_FALSE(m_connection.WasStopped());
}
