// Send with the user's choices and Send of exact bytes, against recording peers on
// loopback: what arrives is what was meant, on every route, and a reply to HEAD from
// a peer that keeps the connection ends the Send at once.
#include "exchange/connection.h"
#include "exchange/recording_observer.h"
#include "support/connect_peer.h"
#include "support/loopback_peer.h"
#include "support/socks_relay_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"
#include "wire/request_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const uint16_t TEST_TIMEOUT = 4;
const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
// A reply to HEAD announces the body a GET would get, and sends none.
const std::string HEAD_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";

std::string Port(uint16_t port)
{
    return std::to_string(port);
}

class RequestChoicesSend : public testing::Test
{
protected:
    RequestChoicesSend() { m_connection.SetObserver(&m_observer); }

    bool ConnectVia(const std::string& field)
    {
        dkHostPort target;
        EXPECT_TRUE(dkParseConnectionField(wxString::FromUTF8(field), &target)) << field;
        return m_connection.Connect(target.address, TEST_TIMEOUT);
    }

    dkRecordingObserver m_observer;
    dkConnection m_connection;
};

} // namespace

TEST_F(RequestChoicesSend, TheChoicesOfTheConnectionAreWhatTheProxyGets)
{
    dkLoopbackPeer proxy({REPLY});
    ASSERT_TRUE(ConnectVia(proxy.Address()));
    dkRequestChoices choices;
    choices.method = "GET";
    choices.headerLines = {"User-Agent: probe/1", "X-Key: k"};
    choices.crlf = true;
    m_connection.SetRequestChoices(choices);

    EXPECT_EQ(m_connection.Send("ping", "127.0.0.1:8080", "unused=1", 300), static_cast<int>(REPLY.size()));
    const std::string expected =
        dkComposeRequest(MODE_PROXY, "ping", "127.0.0.1:8080", "unused=1", 300, "", dkProxyRoute(), choices);
    EXPECT_EQ(expected.rfind("GET http://127.0.0.1:8080/ping HTTP/1.1\r\n", 0), 0u) << expected;
    ASSERT_TRUE(proxy.WaitForRequests(1, 2000));
    EXPECT_EQ(proxy.Requests(), std::vector<std::string>{expected});
    EXPECT_EQ(m_observer.m_sent, std::vector<std::string>{expected});
}

// Through a peer that keeps the connection open, nothing but the method tells that
// the reply has ended: a composed HEAD and exact bytes that begin with HEAD both end
// long before the time-out.
TEST_F(RequestChoicesSend, HeadThroughAKeepAlivePeerEndsAtOnce)
{
    dkPeerScript script{HEAD_REPLY};
    script.closeAfterReply = false;
    dkLoopbackPeer proxy(script);
    dkRequestChoices head;
    head.method = "HEAD";
    const std::string exactHead = "HEAD http://localhost/ HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact bytes" : "composed");
        ASSERT_TRUE(ConnectVia(proxy.Address()));
        m_connection.SetRequestChoices(exact ? dkRequestChoices() : head);
        const auto start = Clock::now();
        const int read = exact ? m_connection.SendExact(exactHead, "localhost", 300)
                               : m_connection.Send("", "localhost", "", 300);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(read, static_cast<int>(HEAD_REPLY.size()));
        EXPECT_LT(ms, 1000) << "the Send waited for a body a reply to HEAD never has";
        EXPECT_EQ(m_connection.LastFailure(), "");
    }
}

// Exact bytes reach the server byte for byte, whichever way the Send goes; only an
// HTTP proxy with a user spoken to directly gets its Proxy-Authorization line, and
// the connection's choices change nothing of them.
TEST_F(RequestChoicesSend, ExactBytesArriveExactlyOnEveryRoute)
{
    dkTestPki pki;
    m_connection.m_tls.extraCaFile = pki.CaFile();
    const std::string authorization = "Proxy-Authorization: Basic dXNlcjpzM2NyZXQ=";
    const std::string bytes =
        "put /raw?x=%20 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nX-Odd:  a\tb \r\n\r\n" +
        std::string("ab\0cd", 5);
    enum class Route { Direct, WithUser, Socks5, Tunnel, SoapTls };
    const struct
    {
        const char* name;
        Route route;
    } cases[] = {
        {"an HTTP proxy", Route::Direct},
        {"an HTTP proxy with a user", Route::WithUser},
        {"SOCKS5", Route::Socks5},
        {"https:// through a tunnel, with a user", Route::Tunnel},
        {"SOAP mode over TLS, the server given a user", Route::SoapTls},
    };
    dkRequestChoices choices;
    choices.method = "GET";
    choices.headerLines = {"X-Not: in exact bytes"};
    m_connection.SetRequestChoices(choices);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_observer = dkRecordingObserver();
        m_connection.m_mode = c.route == Route::SoapTls ? MODE_SOAP : MODE_PROXY;
        dkLoopbackPeer plain({REPLY});
        dkTlsPeerScript tlsScript;
        tlsScript.certificate = pki.Good();
        tlsScript.reply = REPLY;
        dkTlsPeer tlsOrigin(tlsScript);
        std::optional<dkSocksRelayPeer> socks;
        std::optional<dkConnectPeer> tunnel;
        std::string field;
        std::string host = "localhost";
        std::string expected = bytes;
        switch (c.route) {
        case Route::Direct: field = plain.Address(); break;
        case Route::WithUser:
            field = "user:s3cret@" + plain.Address();
            expected.insert(expected.find("\r\n\r\n") + 2, authorization + "\r\n");
            break;
        case Route::Socks5:
            socks.emplace();
            field = "socks5://127.0.0.1:" + Port(socks->Port());
            host = "localhost:" + Port(plain.Port());
            break;
        case Route::Tunnel:
            tunnel.emplace();
            field = "user:s3cret@127.0.0.1:" + Port(tunnel->Port());
            host = "https://localhost:" + Port(tlsOrigin.Port());
            break;
        case Route::SoapTls:
            field = "user:s3cret@127.0.0.1:" + Port(tlsOrigin.Port());
            host = "https://localhost:" + Port(tlsOrigin.Port());
            break;
        }
        ASSERT_TRUE(ConnectVia(field));
        EXPECT_EQ(m_connection.SendExact(bytes, host, 300), static_cast<int>(REPLY.size()));
        EXPECT_EQ(m_connection.LastFailure(), "");
        const bool tls = c.route == Route::Tunnel || c.route == Route::SoapTls;
        std::vector<std::string> arrived;
        if (tls) {
            ASSERT_TRUE(tlsOrigin.WaitForRequests(1, 2000));
            arrived = tlsOrigin.Requests();
        } else {
            ASSERT_TRUE(plain.WaitForRequests(1, 2000));
            arrived = plain.Requests();
        }
        EXPECT_EQ(arrived, std::vector<std::string>{expected});
        if (c.route == Route::Tunnel) {
            ASSERT_TRUE(tunnel->WaitForRequests(1, 2000));
            EXPECT_NE(tunnel->Requests().at(0).find(authorization), std::string::npos) << "the user goes on CONNECT";
        }
        // What the Transfer page shows, as far as text goes.
        ASSERT_EQ(m_observer.m_sent.size(), 1u);
        EXPECT_EQ(m_observer.m_sent[0], expected.substr(0, expected.find('\0')));
    }
}

// Without a Host of its own, exact bytes go where the last Send went.
TEST_F(RequestChoicesSend, ExactBytesWithoutAHostFollowTheLastSend)
{
    dkLoopbackPeer origin({REPLY});
    dkSocksRelayPeer socks;
    ASSERT_TRUE(ConnectVia("socks5://127.0.0.1:" + Port(socks.Port())));
    const std::string host = "localhost:" + Port(origin.Port());
    EXPECT_EQ(m_connection.Send("a", host.c_str(), "b=1", 300), static_cast<int>(REPLY.size()));
    ASSERT_TRUE(ConnectVia("socks5://127.0.0.1:" + Port(socks.Port())));
    const std::string bytes = "GET /again HTTP/1.1\nHost: " + host + "\n\n";
    EXPECT_EQ(m_connection.SendExact(bytes, 300), static_cast<int>(REPLY.size()));
    ASSERT_TRUE(origin.WaitForRequests(2, 2000));
    EXPECT_EQ(origin.Requests().at(1), bytes);
}

// What cannot be sent as meant is not sent at all, and the reason says why.
TEST_F(RequestChoicesSend, ARequestThatCannotBeSentAsMeantWritesNothing)
{
    const struct
    {
        const char* name;
        std::string method;
        std::vector<std::string> headerLines;
        const char* host;
        const char* failure;
    } cases[] = {
        {"a method with a blank", "G T", {}, "localhost", "Not sent: the HTTP method \"G T\" is not a token"},
        {"a header line with a CR", "GET", {"X-A: 1\r"}, "localhost", "Not sent: the header line holds a CR"},
        {"an http:// Host with a path", "POST", {}, "http://localhost/index.html",
         "Not sent: the Host field holds a path or query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dkLoopbackPeer proxy({REPLY});
        ASSERT_TRUE(ConnectVia(proxy.Address()));
        dkRequestChoices choices;
        choices.method = c.method;
        choices.headerLines = c.headerLines;
        m_connection.SetRequestChoices(choices);
        EXPECT_EQ(m_connection.Send("p", c.host, "b=1", 300), 0);
        EXPECT_EQ(m_connection.LastFailure().rfind(c.failure, 0), 0u) << m_connection.LastFailure();
        proxy.WaitForRequests(1, 200);
        for (const std::string& request : proxy.Requests())
            EXPECT_EQ(request, "");
    }
}
