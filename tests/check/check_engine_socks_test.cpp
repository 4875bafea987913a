// The list check through SOCKS proxies, with HTTP proxy credentials, and with the
// kind of each proxy found out by trying: against Debian's microsocks (a real SOCKS5
// server), the test's own SOCKS peers and fault peers, all on loopback.

#include "check/check_engine.h"
#include "check/check_run.h"
#include "check/check_report.h"
#include "base/defaults.h"
#include "wire/request_text.h"

#include "support/connect_peer.h"
#include "support/dns_peer.h"
#include "support/fault_peer.h"
#include "support/loopback_peer.h"
#include "support/microsocks.h"
#include "support/peer_listener.h"
#include "support/socks_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string AUTH_REPLY = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";

std::string HostField(uint16_t port, const std::string& host = "127.0.0.1")
{
    return host + ":" + std::to_string(port);
}

// A row of the list as the user wrote it, made into a target as the window does.
dkCheckTarget Row(const std::string& ipText, uint16_t port)
{
    return dkCheckTargetFromProxy(dkProxy("n", wxString::FromUTF8(ipText), wxString::Format("%d", int(port)), 10));
}

// Runs a check to its end (bounded); every row's time-out is 5 s unless told.
std::map<size_t, dkCheckResult> RunCheck(std::vector<dkCheckTarget> targets, const dkCheckRequest& request,
                                         dkCheckOptions options = {})
{
    dkCheckEngine engine;
    if (options.timeoutMs == 0)
        options.timeoutMs = 5000;
    return dkRunCheck(engine, std::move(targets), request, options, 8000);
}

dkCheckResult CheckOne(const dkCheckTarget& target, const dkCheckRequest& request, dkCheckOptions options = {})
{
    auto results = RunCheck({target}, request, options);
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? dkCheckResult{} : results.begin()->second;
}

bool Ipv6LoopbackAvailable()
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// An HTTP server on [::1] that answers each complete request with OK_REPLY.
class Ipv6Origin
{
public:
    Ipv6Origin()
    {
        m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        socklen_t size = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_fd, 16) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            return;
        m_port = ntohs(addr.sin6_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~Ipv6Origin()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    uint16_t Port() const { return m_port; }
    int Served() const { return m_served; }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd listening{m_fd, POLLIN, 0};
            if (poll(&listening, 1, 20) <= 0)
                continue;
            const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char chunk[4096];
            pollfd readable{client, POLLIN, 0};
            while (!m_stop && !dkRequestComplete(request) && poll(&readable, 1, 2000) > 0) {
                const ssize_t n = recv(client, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                request.append(chunk, static_cast<size_t>(n));
            }
            // Counted before the reply goes: the check may read the count as soon as it has the reply.
            if (dkRequestComplete(request)) {
                ++m_served;
                dkSendAll(client, OK_REPLY);
            }
            close(client);
        }
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

class CheckEngineSocks : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!dkMicrosocks::Installed())
            GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
    }
};

TEST(CheckEngineSocksTarget, RowTextsGiveKindCredentialsAndABareHost)
{
    struct Case
    {
        const char* ip;
        const char* port;
        const char* host;
        uint16_t wantPort;
        dkProxyKind kind;
        bool kindGiven;
        const char* user;     // nullptr: no credentials
        const char* password;
    } cases[] = {
        {"10.0.0.1", "8080", "10.0.0.1", 8080, dkProxyKind::Http, false, nullptr, nullptr},
        {" proxy.example ", "3128", "proxy.example", 3128, dkProxyKind::Http, false, nullptr, nullptr},
        {"socks5://u:p@10.0.0.1", "1080", "10.0.0.1", 1080, dkProxyKind::Socks5, true, "u", "p"},
        {"SOCKS4A://10.0.0.1:1081", "9", "10.0.0.1", 1081, dkProxyKind::Socks4a, true, nullptr, nullptr},
        {"socks5h://[::1]:1080", "", "::1", 1080, dkProxyKind::Socks5h, true, nullptr, nullptr},
        {"[::1]", "3128", "::1", 3128, dkProxyKind::Http, false, nullptr, nullptr},
        {"::1", "3128", "::1", 3128, dkProxyKind::Http, false, nullptr, nullptr},
        {"http://10.0.0.1", "80", "10.0.0.1", 80, dkProxyKind::Http, true, nullptr, nullptr},
        {"alice:s%40id@10.0.0.1", "80", "10.0.0.1", 80, dkProxyKind::Http, false, "alice", "s@id"},
        // "://" in a password names no scheme.
        {"u:pa://ss@10.0.0.1", "80", "10.0.0.1", 80, dkProxyKind::Http, false, "u", "pa://ss"},
        {"10.0.0.1:8080:bob:pw", "", "10.0.0.1", 8080, dkProxyKind::Http, false, "bob", "pw"},
        // A row whose password holds '@' stays with its own host, port column or not.
        {"127.0.0.1:18001:carol:S3c@retC", "18001", "127.0.0.1", 18001, dkProxyKind::Http, false, "carol",
         "S3c@retC"},
        {"socks5://[::1]:1080:buyer:p@w", "", "::1", 1080, dkProxyKind::Socks5, true, "buyer", "p@w"},
        {"al%3Aice:pw@10.0.0.1", "80", "10.0.0.1", 80, dkProxyKind::Http, false, "al:ice", "pw"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        dkProxy proxy("n", wxString::FromUTF8(c.ip), c.port, 10);
        const dkCheckTarget target = dkCheckTargetFromProxy(proxy);
        SCOPED_TRACE(i);
        EXPECT_EQ(target.problem, "");
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.wantPort);
        EXPECT_EQ(target.kind, c.kind);
        EXPECT_EQ(target.kindGiven, c.kindGiven);
        EXPECT_EQ(target.hasCredentials, c.user != nullptr);
        EXPECT_EQ(target.user, c.user ? c.user : "");
        EXPECT_EQ(target.password, c.password ? c.password : "");
    }
}

TEST(CheckEngineSocksTarget, RowThatIsNoProxyGetsTheParsersReasonAsItsFirstLine)
{
    const dkCheckTarget https = Row("https://127.0.0.1", 443);
    EXPECT_EQ(https.port, 0);
    EXPECT_NE(https.problem.find("not supported"), std::string::npos) << https.problem;
    const dkCheckTarget noPort = dkCheckTargetFromProxy(dkProxy("n", "10.0.0.1", "", 10));
    EXPECT_EQ(noPort.port, 0);
    EXPECT_EQ(noPort.problem, "the port is missing");

    // Nothing is connected to: the port given would answer.
    dkFaultPeer peer(dkFaultKind::Answer, OK_REPLY);
    dkCheckTarget unknown = Row("gopher://127.0.0.1", peer.Port());
    auto results = RunCheck({https, unknown}, dkProxyModeRequest("127.0.0.1"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].verdict, dkVerdict::InvalidAddress);
    EXPECT_EQ(results[0].firstLine, https.problem);
    EXPECT_EQ(results[1].verdict, dkVerdict::InvalidAddress);
    EXPECT_EQ(results[1].firstLine, "the scheme is none of http, socks4, socks4a, socks5 and socks5h");
    EXPECT_EQ(peer.Accepted(), 0);
}

TEST_F(CheckEngineSocks, Socks5ThroughMicrosocksGetsEachWayItEndsItsOwnVerdict)
{
    dkFaultPeer origin(dkFaultKind::Answer, OK_REPLY);
    const uint16_t closed = dkUnusedLoopbackPort();
    struct Case
    {
        const char* name;
        std::vector<std::string> serverArgs;
        std::string row; // the IP-number text
        uint16_t hostPort;
        std::string hostName;
        dkVerdict verdict;
        const char* firstLine; // contained in it
    } cases[] = {
        {"no password", {}, "socks5://127.0.0.1", origin.Port(), "127.0.0.1", dkVerdict::Answered, "200 OK"},
        {"program resolves the Host", {}, "socks5://127.0.0.1", origin.Port(), "localhost", dkVerdict::Answered,
         "200 OK"},
        {"proxy resolves the Host", {}, "socks5h://127.0.0.1", origin.Port(), "localhost", dkVerdict::Answered,
         "200 OK"},
        {"user and password", {"-u", "alice", "-P", "s3cret"}, "socks5://alice:s3cret@127.0.0.1", origin.Port(),
         "127.0.0.1", dkVerdict::Answered, "200 OK"},
        {"wrong password", {"-u", "alice", "-P", "s3cret"}, "socks5://alice:wrong@127.0.0.1", origin.Port(),
         "127.0.0.1", dkVerdict::SocksAuthRefused, "refused"},
        {"password wanted, none given", {"-u", "alice", "-P", "s3cret"}, "socks5://127.0.0.1", origin.Port(),
         "127.0.0.1", dkVerdict::SocksNoAcceptableMethod, "no acceptable authentication method"},
        {"Host refuses", {}, "socks5://127.0.0.1", closed, "127.0.0.1", dkVerdict::SocksRejected, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dkMicrosocks proxy(c.serverArgs);
        ASSERT_TRUE(proxy.WaitListening(3000));
        const size_t before = origin.Requests().size();
        const dkCheckResult r = CheckOne(Row(c.row, proxy.Port()), dkProxyModeRequest(HostField(c.hostPort, c.hostName)));
        EXPECT_EQ(r.verdict, c.verdict) << dkVerdictText(r.verdict) << ": " << r.firstLine;
        EXPECT_NE(r.firstLine.find(c.firstLine), std::string::npos) << r.firstLine;
        EXPECT_EQ(r.kind, Row(c.row, 1).kind);
        EXPECT_FALSE(r.kindDetected);
        if (c.verdict == dkVerdict::SocksRejected) {
            EXPECT_FALSE(r.firstLine.empty()) << "the proxy's reply code in words";
        }
        if (c.verdict != dkVerdict::Answered)
            continue;
        // The handshake ended before the reply's first byte; the request went in
        // origin form, naming the Host as the field gives it.
        EXPECT_GT(r.tunnelUs, r.connectUs);
        EXPECT_GT(r.firstByteUs, r.tunnelUs);
        const auto requests = origin.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().rfind(std::string("POST /") + DEFAULT_REQUEST_PATH + " HTTP/1.1\n", 0), 0u) << requests.back();
        EXPECT_NE(requests.back().find("\nHost: " + HostField(c.hostPort, c.hostName) + "\n"), std::string::npos);
        EXPECT_EQ(requests.back().find("Proxy-Authorization"), std::string::npos);
    }
}

TEST(CheckEngineSocks4, RequestCarriesTheHostAsEachKindAsksAndTheRequestGoesInOriginForm)
{
    dkSocksPeer proxy;
    const uint16_t port = 8081;
    const std::string portBytes("\x1f\x91", 2);
    struct Case
    {
        const char* row;
        std::string host;
        std::string socksRequest;
    } cases[] = {
        {"socks4://127.0.0.1", "127.0.0.1", "\x04\x01" + portBytes + std::string("\x7f\0\0\x01\0", 5)},
        {"socks4://bob:pw@127.0.0.1", "127.0.0.1", "\x04\x01" + portBytes + std::string("\x7f\0\0\x01" "bob\0", 8)},
        // /etc/hosts names localhost; this program looks it up for socks4://.
        {"socks4://127.0.0.1", "localhost", "\x04\x01" + portBytes + std::string("\x7f\0\0\x01\0", 5)},
        {"socks4a://127.0.0.1", "localhost",
         "\x04\x01" + portBytes + std::string("\0\0\0\x01\0localhost\0", 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row + std::string(" ") + c.host);
        const size_t before = proxy.Connections().size();
        const dkCheckResult r = CheckOne(Row(c.row, proxy.Port()), dkProxyModeRequest(HostField(port, c.host)));
        EXPECT_EQ(r.verdict, dkVerdict::Answered) << dkVerdictText(r.verdict) << ": " << r.firstLine;
        EXPECT_GT(r.tunnelUs, 0);
        const auto connections = proxy.Connections();
        ASSERT_EQ(connections.size(), before + 1);
        EXPECT_EQ(connections.back().socks, c.socksRequest);
        EXPECT_EQ(connections.back().tunnel.rfind(std::string("POST /") + DEFAULT_REQUEST_PATH + " HTTP/1.1\n", 0), 0u);
    }
}

TEST(CheckEngineSocks4, RefusalsAndHostsSocks4CannotCarry)
{
    dkSocksPeer refusing({dkSocksPeerKind::Socks4, 91, ""});
    dkSocksPeer granting;
    dkDnsPeer names({{"v6only.test", {"::1", 0}}, {"v4.test", {"127.0.0.1", 0}}});
    dkCheckOptions options;
    options.nameServers = names.Server();

    dkCheckResult r = CheckOne(Row("socks4://127.0.0.1", refusing.Port()), dkProxyModeRequest("127.0.0.1"), options);
    EXPECT_EQ(r.verdict, dkVerdict::SocksRejected);
    EXPECT_EQ(r.firstLine, "request rejected or failed");

    r = CheckOne(Row("socks4://127.0.0.1", granting.Port()), dkProxyModeRequest("v6only.test:80"), options);
    EXPECT_EQ(r.verdict, dkVerdict::InvalidAddress);
    EXPECT_NE(r.firstLine.find("IPv6"), std::string::npos) << r.firstLine;

    r = CheckOne(Row("socks4://127.0.0.1", granting.Port()), dkProxyModeRequest("nowhere.test:80"), options);
    EXPECT_EQ(r.verdict, dkVerdict::NameNotResolved);
    EXPECT_NE(r.firstLine.find("nowhere.test"), std::string::npos) << r.firstLine;
    EXPECT_EQ(granting.Connections().size(), 0u) << "nothing was sent to the proxy";

    // One lookup of the Host for the whole check, however many rows need it.
    const int queriesBefore = names.Queries();
    auto results = RunCheck(std::vector<dkCheckTarget>(20, Row("socks4://127.0.0.1", granting.Port())),
                            dkProxyModeRequest("v4.test:80"), options);
    ASSERT_EQ(results.size(), 20u);
    for (const auto& entry : results)
        EXPECT_EQ(entry.second.verdict, dkVerdict::Answered) << entry.second.firstLine;
    EXPECT_LE(names.Queries() - queriesBefore, 2) << "one A and one AAAA query";
}

TEST_F(CheckEngineSocks, WhatIsNotSocksOrNotHttpIsToldForWhatItIs)
{
    // An HTTP server that answers any bytes at once with a 400.
    dkPeerListener httpish;
    httpish.Start([&](int fd, size_t) {
        if (httpish.Wait(fd, POLLIN, 3000))
            dkSendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    });
    dkSocksPeer noMethod({dkSocksPeerKind::Socks5RefusesEveryMethod, 90, ""});
    dkMicrosocks microsocks;
    ASSERT_TRUE(microsocks.WaitListening(3000));
    dkFaultPeer origin(dkFaultKind::Answer, OK_REPLY);

    auto results = RunCheck({Row("socks5://127.0.0.1", httpish.Port()),
                             Row("socks5://u:p@127.0.0.1", noMethod.Port()),
                             Row("127.0.0.1", microsocks.Port())},
                            dkProxyModeRequest(HostField(origin.Port())));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].verdict, dkVerdict::NotSocks);
    EXPECT_EQ(results[0].firstLine, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(results[1].verdict, dkVerdict::SocksNoAcceptableMethod);
    ASSERT_EQ(noMethod.Connections().size(), 1u);
    EXPECT_EQ(noMethod.Connections()[0].socks, std::string("\x05\x02\x00\x02", 4)) << "no auth and user/password";
    // A SOCKS server spoken to as an HTTP proxy refuses the request's first byte as
    // a version it does not know (microsocks answers 05 FF; others just close).
    EXPECT_TRUE(results[2].verdict == dkVerdict::NotHttp || results[2].verdict == dkVerdict::ClosedWithoutReply ||
                results[2].verdict == dkVerdict::Reset)
        << dkVerdictText(results[2].verdict) << " " << testing::PrintToString(results[2].reply);
    EXPECT_EQ(results[2].kind, dkProxyKind::Http);
    EXPECT_TRUE(origin.Requests().empty());
}

TEST_F(CheckEngineSocks, DetectionNamesTheKindThatAnsweredAndNeverAWrongOne)
{
    dkFaultPeer http(dkFaultKind::Answer, OK_REPLY);
    dkFaultPeer wantsAuth(dkFaultKind::Answer, AUTH_REPLY);
    dkMicrosocks socks5;
    ASSERT_TRUE(socks5.WaitListening(3000));
    dkSocksPeer socks4;
    dkSocksPeerScript refusingScript;
    refusingScript.refusesOtherVersions = true;
    dkSocksPeer socks4Refusing(refusingScript);
    dkPeerListener closesAll;
    closesAll.Start([&](int fd, size_t) { closesAll.Wait(fd, POLLIN, 3000); });
    dkFaultPeer origin(dkFaultKind::Answer, OK_REPLY);
    const uint16_t refused = dkUnusedLoopbackPort();

    struct Case
    {
        const char* name;
        dkCheckTarget target;
        dkVerdict verdict;
        dkProxyKind kind;
        bool detected;
    } cases[] = {
        {"HTTP proxy", Row("127.0.0.1", http.Port()), dkVerdict::Answered, dkProxyKind::Http, true},
        {"SOCKS5 proxy", Row("127.0.0.1", socks5.Port()), dkVerdict::Answered, dkProxyKind::Socks5, true},
        {"SOCKS4 proxy", Row("127.0.0.1", socks4.Port()), dkVerdict::Answered, dkProxyKind::Socks4, true},
        {"SOCKS4 proxy that refuses HTTP in SOCKS4", Row("127.0.0.1", socks4Refusing.Port()), dkVerdict::Answered,
         dkProxyKind::Socks4, true},
        {"HTTP proxy wanting a password", Row("127.0.0.1", wantsAuth.Port()), dkVerdict::WantsAuthentication,
         dkProxyKind::Http, true},
        {"nothing listens", Row("127.0.0.1", refused), dkVerdict::Refused, dkProxyKind::Http, false},
        {"closes every connection", Row("127.0.0.1", closesAll.Port()), dkVerdict::ClosedWithoutReply,
         dkProxyKind::Http, false},
        // A scheme is taken as given.
        {"given as SOCKS5", Row("socks5://127.0.0.1", socks5.Port()), dkVerdict::Answered, dkProxyKind::Socks5,
         false},
        {"SOCKS4 given as HTTP", Row("http://127.0.0.1", socks4.Port()), dkVerdict::ClosedWithoutReply,
         dkProxyKind::Http, false},
    };
    std::vector<dkCheckTarget> targets;
    for (const Case& c : cases)
        targets.push_back(c.target);
    dkCheckOptions options;
    options.detectKind = true;
    const auto start = Clock::now();
    auto results = RunCheck(targets, dkProxyModeRequest(HostField(origin.Port())), options);
    // Every attempt was decided by what the peers did, none by the 5 s time-out.
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const dkCheckResult& r = results[i];
        SCOPED_TRACE(c.name);
        if (c.verdict == dkVerdict::ClosedWithoutReply)
            EXPECT_TRUE(r.verdict == dkVerdict::ClosedWithoutReply || r.verdict == dkVerdict::Reset)
                << dkVerdictText(r.verdict);
        else
            EXPECT_EQ(r.verdict, c.verdict) << dkVerdictText(r.verdict) << ": " << r.firstLine;
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.kindDetected, c.detected);
    }
    // HTTP first: an HTTP proxy saw one connection, a refused row no second try, a
    // SOCKS4 proxy three (HTTP, SOCKS5, then its own), a peer that closes all three.
    EXPECT_EQ(http.Accepted(), 1);
    EXPECT_EQ(socks4.Accepted(), 3 + 1);
    EXPECT_EQ(socks4.Connections().size(), 1u) << "only the SOCKS4 attempt spoke its protocol";
    EXPECT_EQ(closesAll.Accepted(), 3);
    EXPECT_EQ(socks4Refusing.Accepted(), 2) << "its answer to HTTP showed SOCKS4: no SOCKS5 attempt";
    EXPECT_EQ(origin.Requests().size(), 2u) << "through the SOCKS5 proxy twice (the SOCKS4 peer answers itself)";
}

TEST(CheckEngineDetection, Socks4AttemptThatCannotCarryTheHostDoesNotAnswer)
{
    dkSocksPeer socks4;
    dkDnsPeer names({{"v6only.test", {"::1", 0}}});
    dkCheckOptions options;
    options.detectKind = true;
    options.nameServers = names.Server();
    const dkCheckResult r = CheckOne(Row("127.0.0.1", socks4.Port()), dkProxyModeRequest("v6only.test:80"), options);
    // The HTTP attempt's verdict stands: the peer closed on its first byte.
    EXPECT_TRUE(r.verdict == dkVerdict::ClosedWithoutReply || r.verdict == dkVerdict::Reset)
        << dkVerdictText(r.verdict) << ": " << r.firstLine;
    EXPECT_EQ(r.kind, dkProxyKind::Http);
    EXPECT_FALSE(r.kindDetected);
    EXPECT_TRUE(socks4.Connections().empty());
}

TEST(CheckEngineCredentials, ProxyAuthorizationGoesOnTheRequestOrOnConnectNeverToTheServer)
{
    // "alice:s3cret" in base64.
    const std::string line = "Proxy-Authorization: Basic YWxpY2U6czNjcmV0";
    dkFaultPeer plain(dkFaultKind::Answer, OK_REPLY);
    auto results = RunCheck({Row("alice:s3cret@127.0.0.1", plain.Port()), Row("127.0.0.1", plain.Port())},
                            dkProxyModeRequest("127.0.0.1"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].verdict, dkVerdict::Answered);
    auto requests = plain.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const size_t with = requests[0].find(line) != std::string::npos ? 0 : 1;
    EXPECT_NE(requests[with].find("\n" + line + "\n\n"), std::string::npos) << requests[with];
    EXPECT_EQ(requests[1 - with].find("Proxy-Authorization"), std::string::npos) << "only the row with a user";

    dkTestPki pki;
    dkTlsPeer origin({pki.Good(), OK_REPLY});
    dkConnectPeer tunnel;
    dkCheckRequest https = dkProxyModeRequest("https://localhost:" + std::to_string(origin.Port()));
    https.tls.extraCaFile = pki.CaFile();
    const dkCheckResult r = CheckOne(Row("alice:s3cret@127.0.0.1", tunnel.Port()), https);
    EXPECT_EQ(r.verdict, dkVerdict::Answered) << r.firstLine;
    ASSERT_EQ(tunnel.Requests().size(), 1u);
    EXPECT_NE(tunnel.Requests()[0].find("\r\n" + line + "\r\n"), std::string::npos) << tunnel.Requests()[0];
    ASSERT_TRUE(origin.WaitForRequests(1, 2000));
    EXPECT_EQ(origin.Requests()[0].find("Proxy-Authorization"), std::string::npos);
}

// Basic authentication cannot carry a user holding ':' (RFC 7617): spoken to as
// HTTP such a row is refused unconnected with the reason; SOCKS5 carries it, and
// detection tries it as SOCKS5 and SOCKS4 only.
TEST_F(CheckEngineSocks, UserHoldingAColonIsRefusedToHttpAndCarriedBySocks5)
{
    dkFaultPeer http(dkFaultKind::Answer, OK_REPLY);
    dkMicrosocks socks5({"-u", "al:ice", "-P", "pw"});
    ASSERT_TRUE(socks5.WaitListening(3000));
    dkPeerListener closesAll;
    closesAll.Start([&](int fd, size_t) { closesAll.Wait(fd, POLLIN, 3000); });
    dkFaultPeer origin(dkFaultKind::Answer, OK_REPLY);
    const dkCheckRequest request = dkProxyModeRequest(HostField(origin.Port()));
    const std::string reason = dkBasicCredentialsProblem("al:ice");
    ASSERT_FALSE(reason.empty());

    auto plain = RunCheck({Row("al%3Aice:pw@127.0.0.1", http.Port()), Row("http://al%3Aice:pw@127.0.0.1", http.Port()),
                           Row("socks5://al%3Aice:pw@127.0.0.1", socks5.Port())},
                          request);
    ASSERT_EQ(plain.size(), 3u);
    for (size_t i : {0u, 1u}) {
        EXPECT_EQ(plain[i].verdict, dkVerdict::InvalidAddress) << i;
        EXPECT_EQ(plain[i].firstLine, reason) << i;
    }
    EXPECT_EQ(http.Accepted(), 0);
    EXPECT_EQ(plain[2].verdict, dkVerdict::Answered) << dkVerdictText(plain[2].verdict) << ": " << plain[2].firstLine;

    dkCheckOptions options;
    options.detectKind = true;
    auto detected = RunCheck({Row("al%3Aice:pw@127.0.0.1", socks5.Port()), Row("al%3Aice:pw@127.0.0.1", closesAll.Port()),
                              Row("http://al%3Aice:pw@127.0.0.1", http.Port())},
                             request, options);
    ASSERT_EQ(detected.size(), 3u);
    EXPECT_EQ(detected[0].verdict, dkVerdict::Answered) << detected[0].firstLine;
    EXPECT_EQ(detected[0].kind, dkProxyKind::Socks5);
    EXPECT_TRUE(detected[0].kindDetected);
    // SOCKS5 then SOCKS4, no HTTP attempt: the first attempt's verdict stands.
    EXPECT_EQ(closesAll.Accepted(), 2);
    EXPECT_EQ(detected[1].kind, dkProxyKind::Socks5);
    EXPECT_FALSE(detected[1].kindDetected);
    // A scheme written is taken as given, detection or not.
    EXPECT_EQ(detected[2].verdict, dkVerdict::InvalidAddress);
    EXPECT_EQ(detected[2].firstLine, reason);
    EXPECT_EQ(http.Accepted(), 0);
}

TEST_F(CheckEngineSocks, HttpsHostThroughSocks5HasTlsInsideTheTunnel)
{
    dkTestPki pki;
    dkTlsPeer origin({pki.Good(), OK_REPLY});
    dkMicrosocks proxy;
    ASSERT_TRUE(proxy.WaitListening(3000));
    dkCheckRequest https = dkProxyModeRequest("https://localhost:" + std::to_string(origin.Port()));
    https.tls.extraCaFile = pki.CaFile();
    for (const char* row : {"socks5://127.0.0.1", "socks5h://127.0.0.1"}) {
        SCOPED_TRACE(row);
        const dkCheckResult r = CheckOne(Row(row, proxy.Port()), https);
        EXPECT_EQ(r.verdict, dkVerdict::Answered) << dkVerdictText(r.verdict) << ": " << r.firstLine;
        EXPECT_FALSE(r.tlsVersion.empty());
        EXPECT_GT(r.tunnelUs, r.connectUs);
        EXPECT_GT(r.handshakeUs, r.tunnelUs);
    }
    ASSERT_TRUE(origin.WaitForRequests(2, 2000));
    for (const std::string& name : origin.ServerNames())
        EXPECT_EQ(name, "localhost");
    EXPECT_EQ(origin.Requests()[0].rfind(std::string("POST /") + DEFAULT_REQUEST_PATH + " HTTP/1.1\n", 0), 0u);
}

TEST_F(CheckEngineSocks, Ipv6ProxyWrittenInBracketsAndAHostOnlyIpv6Reaches)
{
    if (!Ipv6LoopbackAvailable())
        GTEST_SKIP() << "::1 is not available on this machine";
    dkMicrosocks proxy({}, "::1");
    ASSERT_TRUE(proxy.WaitListening(3000));
    dkFaultPeer origin(dkFaultKind::Answer, OK_REPLY);
    Ipv6Origin v6origin;
    ASSERT_NE(v6origin.Port(), 0);
    dkDnsPeer names({{"v6only.test", {"::1", 0}}});
    dkCheckOptions options;
    options.nameServers = names.Server();

    const dkCheckTarget target = Row("socks5://[::1]", proxy.Port());
    EXPECT_EQ(target.host, "::1");
    dkCheckResult r = CheckOne(target, dkProxyModeRequest(HostField(origin.Port())), options);
    EXPECT_EQ(r.verdict, dkVerdict::Answered) << dkVerdictText(r.verdict) << ": " << r.firstLine;

    // The Host's name has an IPv6 address only: SOCKS5 carries it.
    r = CheckOne(target, dkProxyModeRequest("v6only.test:" + std::to_string(v6origin.Port())), options);
    EXPECT_EQ(r.verdict, dkVerdict::Answered) << dkVerdictText(r.verdict) << ": " << r.firstLine;
    EXPECT_EQ(v6origin.Served(), 1);

    // And the Host field may name the IPv6 server by its literal.
    r = CheckOne(target, dkProxyModeRequest("[::1]:" + std::to_string(v6origin.Port())), options);
    EXPECT_EQ(r.verdict, dkVerdict::Answered) << dkVerdictText(r.verdict) << ": " << r.firstLine;
}

} // namespace
