// Send through the proxies users have: SOCKS4, SOCKS4a, SOCKS5 (with and without a
// password), an HTTP proxy with credentials, and proxies on IPv6 loopback. Real TCP
// against Debian's microsocks and in-process peers on loopback.
#include "exchange/connection.h"
#include "exchange/recording_observer.h"
#include "support/connect_peer.h"
#include "support/fault_peer.h"
#include "support/ipv6_peer.h"
#include "support/loopback_peer.h"
#include "support/microsocks.h"
#include "support/private_hosts.h"
#include "support/socks_relay_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"
#include "wire/request_text.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// In seconds, as Connect takes it.
const uint16_t TEST_TIMEOUT = 2;
const char* const PATH = "log/zqpost.pl";
const char* const BODY = "Nr=12345&Daten=QWERTZU";
// 43 bytes in all, headers included, which is what a successful Send returns.
const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

using RecordingObserver = dkRecordingObserver;

// Joins one connection with an observer that records what the connection reports. Connect reaches
// just the proxy; the handshake with it and the request both happen in Send, which is why the
// failure tests expect Connect to succeed and Send to return 0.
class ProxyRouteTest : public testing::Test
{
protected:
    ProxyRouteTest() { m_connection.SetObserver(&m_observer); }
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so without microsocks the tests of
        // this fixture that use in-process peers are skipped as well.
        if (!dkMicrosocks::Installed())
            GTEST_SKIP() << "microsocks is not installed";
    }

    // Connects as the connection field says.
    bool ConnectVia(const std::string& field)
    {
        dkHostPort target;
        // EXPECT, not ASSERT: the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(dkParseConnectionField(wxString::FromUTF8(field), &target)) << field;
        return m_connection.Connect(target.address, TEST_TIMEOUT);
    }
    // Gives the size of the reply in bytes, or 0 when the exchange failed; the reason is then in
    // LastFailure().
    int SendTo(const std::string& hostField)
    {
        return m_connection.Send(PATH, hostField.c_str(), BODY, 300);
    }
    // Builds the expected request with the program's own composer, so the tests compare what is
    // sent with what the route calls for. The proxy field is parsed but not contacted; it decides
    // between origin and proxy form and supplies an HTTP proxy's credentials.
    std::string RequestThrough(const std::string& proxyField, const std::string& hostField)
    {
        dkProxyAddress proxy;
        EXPECT_TRUE(dkParseProxyAddress(proxyField, &proxy, nullptr));
        return dkComposeRequest(MODE_PROXY, PATH, hostField, BODY, 300, "", dkRouteFor(proxy));
    }

    // The connection holds a pointer to the observer. Members are destroyed in reverse order, so
    // the observer must stay declared first to outlive the connection.
    RecordingObserver m_observer;
    dkConnection m_connection;
};

std::string Port(uint16_t port)
{
    return std::to_string(port);
}

// "SOCKS4a" for "socks4a", as the summaries name a kind.
std::string KindName(const std::string& scheme)
{
    // Drops the five letters of "socks" and keeps the rest: "socks5h" gives "SOCKS5h". A scheme
    // shorter than five characters would make substr throw.
    return "SOCKS" + scheme.substr(5);
}

} // namespace

// Each kind reaches the Host through the proxy, which is told the target as the
// kind says: an address this program looked up, or the name itself.
TEST_F(ProxyRouteTest, SendReachesTheHostThroughEverySocksKind)
{
    // One row per kind of proxy. The last three fields are what the proxy should have been told,
    // and they are checked just for the rows that use the test's own peer, since microsocks keeps
    // no record the test could read.
    struct Case
    {
        const char* name;
        const char* scheme;
        const char* credentials; // before '@', "" for none
        bool microsocks;         // Debian's server; otherwise the test's own peer
        int version;
        const char* hostSent;
        bool nameSent;
    } const cases[] = {
        {"socks5 without a password", "socks5", "", true, 5, "127.0.0.1", false},
        {"socks5 with a password", "socks5", "user:s3cret", true, 5, "127.0.0.1", false},
        {"socks5h sends the name", "socks5h", "", false, 5, "localhost", true},
        {"socks5 user and password as sent", "socks5", "user:s3cret", false, 5, "127.0.0.1", false},
        {"socks4 sends the IPv4 address", "socks4", "", false, 4, "127.0.0.1", false},
        {"socks4 sends the user as USERID", "socks4", "ident:unused", false, 4, "127.0.0.1", false},
        {"socks4a sends the name", "socks4a", "", false, 4, "localhost", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so the address given to SetObserver stays right while the records of
        // the round before are cleared.
        m_observer = RecordingObserver();
        dkLoopbackPeer origin({REPLY});
        dkSocksRelayScript script;
        // The peer demands a password just in the socks5 rows that have one. An empty credentials
        // text starts with its end mark, so *c.credentials is false for it.
        if (std::string(c.scheme) == "socks5" && *c.credentials) {
            script.user = "user";
            script.password = "s3cret";
        }
        // One of the two is started per round, and both pointers live to the end of it, so the
        // proxy is still there when its records are read.
        std::unique_ptr<dkMicrosocks> microsocks;
        std::unique_ptr<dkSocksRelayPeer> peer;
        uint16_t proxyPort = 0;
        if (c.microsocks) {
            microsocks = std::make_unique<dkMicrosocks>(
                *c.credentials ? std::vector<std::string>{"-u", "user", "-P", "s3cret"} : std::vector<std::string>{});
            // The server is a program of its own and may not be listening yet; connecting too
            // early would be refused.
            ASSERT_TRUE(microsocks->WaitListening(3000));
            proxyPort = microsocks->Port();
        } else {
            peer = std::make_unique<dkSocksRelayPeer>(script);
            proxyPort = peer->Port();
        }
        const std::string proxyField = std::string(c.scheme) + "://" + c.credentials + (*c.credentials ? "@" : "") +
                                       "127.0.0.1:" + Port(proxyPort);
        const std::string host = "localhost:" + Port(origin.Port());
        ASSERT_TRUE(ConnectVia(proxyField));

        EXPECT_EQ(SendTo(host), static_cast<int>(REPLY.size()));
        EXPECT_EQ(m_connection.LastFailure(), "");

        // The request goes in origin form: the connection is a tunnel to the server.
        const std::string request = RequestThrough(proxyField, host);
        // rfind with position 0 can match just at the start, so this is a "starts with" test. PATH
        // has no leading slash; the form used inside a tunnel adds it.
        EXPECT_EQ(request.rfind("POST /log/zqpost.pl HTTP/1.1\n", 0), 0u) << request;
        ASSERT_TRUE(origin.WaitForRequests(1, 2000));
        EXPECT_EQ(origin.Requests(), std::vector<std::string>{request});
        EXPECT_EQ(m_observer.m_sent, std::vector<std::string>{request});
        EXPECT_EQ(m_observer.m_received, std::vector<std::string>{REPLY});

        ASSERT_EQ(m_observer.m_socks.size(), 1u);
        const std::string& summary = m_observer.m_socks[0];
        EXPECT_EQ(summary.find("s3cret"), std::string::npos) << summary;
        // "unused" is the password of the socks4 row. It must not show up in the summary although
        // that protocol does not even send it.
        EXPECT_EQ(summary.find("unused"), std::string::npos) << summary;
        EXPECT_EQ(summary.rfind(KindName(c.scheme) + " handshake with ", 0), 0u) << summary;
        EXPECT_NE(summary.find(": connected to " + host), std::string::npos) << summary;
        if (*c.credentials) {
            EXPECT_NE(summary.find(std::string(c.credentials).substr(0, std::string(c.credentials).find(':')) +
                                   ":***@127.0.0.1:" + Port(proxyPort)),
                      std::string::npos)
                << summary;
        }

        if (peer) {
            ASSERT_TRUE(peer->WaitForRequests(1, 2000));
            const dkSocksRelayPeer::Request asked = peer->Requests().at(0);
            EXPECT_EQ(asked.version, c.version);
            EXPECT_EQ(asked.host, c.hostSent);
            EXPECT_EQ(asked.nameSent, c.nameSent);
            EXPECT_EQ(asked.port, origin.Port());
            if (std::string(c.scheme) == "socks4" && *c.credentials) {
                EXPECT_EQ(asked.user, "ident") << "SOCKS4 has no place for a password";
            }
            if (std::string(c.scheme) == "socks5" && *c.credentials) {
                EXPECT_EQ(asked.user, "user");
                EXPECT_EQ(asked.password, "s3cret");
            }
        }
    }
}

// A handshake that fails writes no request and says why in one line, which the
// Transfer page's tunnel box shows too; the password never appears in it.
TEST_F(ProxyRouteTest, FailedHandshakeIsOneLineWithTheReasonAndWritesNoRequest)
{
    // A row with microsocksArgs runs the real server with these arguments; one with nullopt runs
    // the test's own peer with the script. The script's first value is the reply code that the
    // reason quotes, and its last is a text sent in place of a SOCKS reply.
    struct Case
    {
        const char* name;
        std::optional<std::vector<std::string>> microsocksArgs;
        dkSocksRelayScript script;
        const char* scheme;
        const char* credentials;
        const char* host; // "%" is the origin's port
        const char* reason;
    } const cases[] = {
        {"wrong password", std::vector<std::string>{"-u", "user", "-P", "s3cret"}, {}, "socks5", "user:wr0ng",
         "localhost:%", "user name or password refused"},
        {"no password where one is wanted", std::vector<std::string>{"-u", "user", "-P", "s3cret"}, {}, "socks5", "",
         "localhost:%", "no acceptable authentication method"},
        {"target refused by a SOCKS5 proxy", std::nullopt, {5, "", "", ""}, "socks5", "", "localhost:%",
         "connection refused (reply code 5)"},
        {"target refused by a SOCKS4 proxy", std::nullopt, {91, "", "", ""}, "socks4", "", "localhost:%",
         "request rejected or failed (reply code 91)"},
        {"not a SOCKS proxy", std::nullopt, {0, "", "", "HTTP/1.1 400 Bad Request\r\n\r\n"}, "socks5h", "",
         "localhost:%", "not a SOCKS reply"},
        {"SOCKS4 to an IPv6 Host", std::nullopt, {}, "socks4", "", "[::1]:%", "has no IPv4 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_observer = RecordingObserver();
        dkLoopbackPeer origin({REPLY});
        std::unique_ptr<dkMicrosocks> microsocks;
        std::unique_ptr<dkSocksRelayPeer> peer;
        uint16_t proxyPort = 0;
        if (c.microsocksArgs) {
            microsocks = std::make_unique<dkMicrosocks>(*c.microsocksArgs);
            ASSERT_TRUE(microsocks->WaitListening(3000));
            proxyPort = microsocks->Port();
        } else {
            peer = std::make_unique<dkSocksRelayPeer>(c.script);
            proxyPort = peer->Port();
        }
        const std::string credentials = *c.credentials ? std::string(c.credentials) + "@" : "";
        // Succeeds in every row, even with a wrong password, because the proxy is merely connected
        // here and not yet spoken to.
        ASSERT_TRUE(ConnectVia(std::string(c.scheme) + "://" + credentials + "127.0.0.1:" + Port(proxyPort)));
        std::string host = c.host;
        // "localhost:%" becomes "localhost:40000" for an origin on that port. Every host in the
        // table needs its '%': without one, find returns npos and replace throws.
        host.replace(host.find('%'), 1, Port(origin.Port()));

        EXPECT_EQ(SendTo(host), 0);
        const std::string kind = KindName(c.scheme);
        // Fits because the one row with credentials has the user name "user"; a row with another
        // name needs this changed.
        const std::string user = credentials.empty() ? "" : "user:***@";
        const std::string failure = m_connection.LastFailure();
        EXPECT_EQ(failure.rfind(kind + " handshake with " + user + "127.0.0.1:" + Port(proxyPort) + " failed: ", 0), 0u)
            << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_EQ(failure.find("wr0ng"), std::string::npos);
        EXPECT_EQ(failure.find('\n'), std::string::npos);
        // The observer must get the very same line as LastFailure(), and get it once.
        EXPECT_EQ(m_observer.m_socks, std::vector<std::string>{failure});
        EXPECT_TRUE(m_observer.m_sent.empty());
        EXPECT_TRUE(origin.Requests().empty());
        // After a failed handshake the connection to the proxy is of no more use, so it must not
        // count as connected.
        EXPECT_FALSE(m_connection.IsConnected());
    }
}

TEST_F(ProxyRouteTest, SocksProxyThatNeverAnswersEndsAtTheTimeout)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    dkProxyAddress proxy;
    ASSERT_TRUE(dkParseProxyAddress("socks5h://127.0.0.1:" + Port(silent.Port()), &proxy, nullptr));
    // One second instead of TEST_TIMEOUT keeps the test short, and the number comes back in the
    // message checked below.
    ASSERT_TRUE(m_connection.Connect(proxy, 1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendTo("localhost"), 0);
    // Well above the one second allowed, to leave room for a slow machine, yet low enough to
    // notice a wait that ignores the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(m_connection.LastFailure(), "SOCKS5h handshake with 127.0.0.1:" + Port(silent.Port()) +
                                              " failed: no answer from the proxy within 1 seconds");
    EXPECT_TRUE(m_observer.m_sent.empty());
}

TEST_F(ProxyRouteTest, HttpsHostThroughSocks5RunsTlsInsideTheTunnel)
{
    dkTestPki pki;
    dkTlsPeerScript script;
    script.certificate = pki.Good();
    script.reply = REPLY;
    dkTlsPeer origin(script);
    dkMicrosocks proxy;
    ASSERT_TRUE(proxy.WaitListening(3000));
    // The origin's certificate comes from the test's own authority, which the system does not
    // know. The file must be set before Send, where the TLS handshake takes place.
    m_connection.m_tls.extraCaFile = pki.CaFile();
    ASSERT_TRUE(ConnectVia("socks5://127.0.0.1:" + Port(proxy.Port())));
    const std::string host = "https://localhost:" + Port(origin.Port());

    EXPECT_EQ(SendTo(host), static_cast<int>(REPLY.size()));
    EXPECT_EQ(m_connection.LastFailure(), "");
    ASSERT_TRUE(origin.WaitForRequests(1, 2000));
    // Port 1 is not contacted: the field is parsed for its route, and a SOCKS tunnel gives the
    // same request whatever the proxy's port.
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{RequestThrough("socks5://127.0.0.1:1", host)});
    EXPECT_EQ(origin.ServerNames(), std::vector<std::string>{"localhost"});
    // The summary has the host as written and, in brackets, the address that was looked up for it.
    EXPECT_EQ(m_observer.m_socks,
              std::vector<std::string>{"SOCKS5 handshake with 127.0.0.1:" + Port(proxy.Port()) +
                                       ": connected to localhost:" + Port(origin.Port()) + " (127.0.0.1)"});
    EXPECT_TRUE(m_observer.m_tunnelRequests.empty()) << "no CONNECT through a SOCKS proxy";
    EXPECT_NE(m_observer.TlsText().find("Certificate verification: ok\n"), std::string::npos) << m_observer.TlsText();
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{REPLY});
}

// The credentials of an HTTP proxy go on the request in proxy form, or on CONNECT
// for an https:// Host, never to the server inside the tunnel.
TEST_F(ProxyRouteTest, HttpProxyCredentialsGoOnTheRequestOrOnConnect)
{
    // Written out and not computed, so it must change together with the user and password in the
    // two proxy fields below.
    const std::string authorization = "Proxy-Authorization: Basic dXNlcjpzM2NyZXQ=";
    {
        dkLoopbackPeer proxy({REPLY});
        const std::string field = "user:s3cret@127.0.0.1:" + Port(proxy.Port());
        ASSERT_TRUE(ConnectVia(field));
        EXPECT_EQ(SendTo("localhost"), static_cast<int>(REPLY.size()));
        const std::string request = RequestThrough(field, "localhost");
        // The request uses bare line feeds, and the empty line right after the header shows that
        // it is the last one before the body.
        EXPECT_NE(request.find("\n" + authorization + "\n\n"), std::string::npos) << request;
        ASSERT_TRUE(proxy.WaitForRequests(1, 2000));
        EXPECT_EQ(proxy.Requests(), std::vector<std::string>{request});
        EXPECT_EQ(m_observer.m_sent, std::vector<std::string>{request}) << "the Transfer page shows the exact bytes";
    }
    {
        dkTestPki pki;
        dkTlsPeerScript script;
        script.certificate = pki.Good();
        script.reply = REPLY;
        dkTlsPeer origin(script);
        dkConnectPeer proxy;
        m_connection.m_tls.extraCaFile = pki.CaFile();
        // The same connection object goes on to another proxy; the records of the first block are
        // still in the observer, so this block checks the peers instead.
        ASSERT_TRUE(ConnectVia("user:s3cret@127.0.0.1:" + Port(proxy.Port())));
        const std::string target = "localhost:" + Port(origin.Port());
        EXPECT_EQ(SendTo("https://" + target), static_cast<int>(REPLY.size()));
        // The whole text is compared, so CONNECT must have these three lines, in this order and
        // with CRLF, unlike the request itself.
        const std::string connect =
            "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authorization + "\r\n\r\n";
        ASSERT_TRUE(proxy.WaitForRequests(1, 2000));
        EXPECT_EQ(proxy.Requests(), std::vector<std::string>{connect});
        ASSERT_TRUE(origin.WaitForRequests(1, 2000));
        // This request has passed through the tunnel to the server, which must not learn the
        // proxy's password.
        EXPECT_EQ(origin.Requests().at(0).find("Proxy-Authorization"), std::string::npos);
    }
}

// The connection field goes through the one address reader: a bought list's line
// whose password holds '@' reaches its own host with its own password, and a user
// that Basic authentication cannot carry is refused before a byte is written.
TEST_F(ProxyRouteTest, ConnectionFieldCredentialsGoToTheirOwnHostOrNowhere)
{
    dkLoopbackPeer proxy({REPLY});
    ASSERT_TRUE(ConnectVia("127.0.0.1:" + Port(proxy.Port()) + ":carol:S3c@retC"));
    EXPECT_EQ(m_connection.GetProxy().host, "127.0.0.1");
    EXPECT_EQ(SendTo("localhost"), static_cast<int>(REPLY.size()));
    ASSERT_TRUE(proxy.WaitForRequests(1, 2000));
    // "carol:S3c@retC" in base64.
    EXPECT_NE(proxy.Requests().at(0).find("\nProxy-Authorization: Basic Y2Fyb2w6UzNjQHJldEM=\n"), std::string::npos);

    ASSERT_TRUE(ConnectVia("al%3Aice:pw@127.0.0.1:" + Port(proxy.Port())));
    const size_t sent = m_observer.m_sent.size();
    EXPECT_EQ(SendTo("localhost"), 0);
    EXPECT_EQ(m_connection.LastFailure(), "Not sent: " + dkBasicCredentialsProblem("al:ice"));
    EXPECT_EQ(m_connection.LastFailure().find("pw"), std::string::npos);
    const std::vector<std::string> requests = proxy.Requests();
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], "") << "nothing written for the refused user";
    EXPECT_EQ(m_observer.m_sent.size(), sent);
}

TEST_F(ProxyRouteTest, ProxyOnIpv6LoopbackIsConnectedAndNamed)
{
    dkIpv6Peer peer(REPLY);
    if (!peer.Ok())
        GTEST_SKIP() << "no IPv6 loopback here: [::1] cannot be bound";
    // The brackets keep the colons of the address apart from the one before the port.
    ASSERT_TRUE(ConnectVia("[::1]:" + Port(peer.Port())));
    // The hosts file names ::1, or loopback is "localhost"; no name server is asked.
    EXPECT_FALSE(m_connection.m_peerName.empty());
    EXPECT_EQ(SendTo("localhost"), static_cast<int>(REPLY.size()));
    EXPECT_EQ(peer.Served(), 1);

    // The same through the plain text of an IPv6 address and a port of its own.
    EXPECT_TRUE(m_connection.Connect(wxString("::1"), peer.Port(), TEST_TIMEOUT));
    // This time address and port were given as two arguments, so the address needs no brackets.
    // The second reply also shows that the connection object can be used again.
    EXPECT_EQ(SendTo("localhost"), static_cast<int>(REPLY.size()));
}

TEST(AddressLookup, Ipv6LiteralsAndRowTextsResolveWithoutANameServer)
{
    EXPECT_EQ(ResolveAddress("::1", 80), "::1");
    EXPECT_EQ(ResolveAddress("[::1]", 80), "::1");
    EXPECT_EQ(ResolveAddress("localhost", 80), "127.0.0.1");
    EXPECT_EQ(ResolveAddress("300.300.300.300", 80), "");
    // Just "not empty", since the name for ::1 depends on the machine's hosts file.
    EXPECT_FALSE(ResolveHostName("::1", 80).empty());
    EXPECT_EQ(ResolveHostName("127.0.0.1", 80), "localhost");
    // A List row's IP-number text: only its host is looked up.
    EXPECT_EQ(ResolveHostName("socks5://user:pw@127.0.0.1", 1080), "localhost");
    EXPECT_EQ(ResolveHostName("", 80), "");
    // SOCKS4 needs IPv4: an IPv6 literal has none.
    EXPECT_TRUE(dkLookUpHost("::1", 80, dkAddressFamily::Ipv4Only).empty());
    // Exactly one entry: the same address must not be listed several times, or a refused connect
    // would be tried again for nothing.
    ASSERT_EQ(dkLookUpHost("localhost", 80, dkAddressFamily::Ipv4Only).size(), 1u);
}

// A name the resolver gives only IPv6 addresses for, and one with an address that
// refuses beside one that answers: both are reached.
TEST(ProxyRouteNames, NamesResolvingToIpv6OrToSeveralAddressesAreConnected)
{
    const dkChildReport result = dkRunWithHostsFile(
        "127.0.0.1 localhost\n::1 six.relayprober.test\n::1 both.relayprober.test\n"
        "127.0.0.1 both.relayprober.test\n",
        [] {
            dkIpv6Peer six(REPLY);
            if (!six.Ok())
                return std::string("no IPv6 loopback");
            dkConnection connection;
            if (!connection.Connect(wxString("six.relayprober.test"), six.Port(), TEST_TIMEOUT))
                return std::string("six.relayprober.test: no connection");
            if (connection.Send(PATH, "localhost", BODY, 300) != static_cast<int>(REPLY.size()) || six.Served() != 1)
                return std::string("six.relayprober.test: no reply");
            const std::vector<sockaddr_storage> both = dkLookUpHost("both.relayprober.test", 1);
            if (both.size() != 2)
                return "both.relayprober.test has " + std::to_string(both.size()) + " addresses";
            // Only one of the two addresses has a listener on the port.
            dkLoopbackPeer four({REPLY});
            if (!connection.Connect(wxString("both.relayprober.test"), four.Port(), TEST_TIMEOUT))
                return std::string("both.relayprober.test: no connection");
            if (connection.Send(PATH, "localhost", BODY, 300) != static_cast<int>(REPLY.size()))
                return std::string("both.relayprober.test: no reply");
            return std::string();
        });
    if (result.code == 2)
        GTEST_SKIP() << result.message;
    EXPECT_EQ(result.code, 0) << result.message;
}
