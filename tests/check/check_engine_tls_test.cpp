// The check with an https:// Host: a CONNECT tunnel through each proxy and TLS
// inside it, or TLS straight to the server in SOAP mode.

#include "base/defaults.h"
#include "check/check_engine.h"
#include "wire/tunnel.h"

#include "support/connect_peer.h"
#include "support/fault_peer.h"
#include "support/loopback_peer.h"
#include "support/peer_listener.h"
#include "support/proxy_daemon.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string OK_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

class CheckEngineTls : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_pki = std::make_unique<dkTestPki>(); }
    static void TearDownTestSuite() { s_pki.reset(); }

    static dkCheckRequest HttpsRequest(uint16_t originPort, int mode = MODE_PROXY)
    {
        dkCheckRequest request;
        request.mode = mode;
        request.path = DEFAULT_REQUEST_PATH;
        request.host = "https://localhost:" + std::to_string(originPort);
        request.body = DEFAULT_DATA_TEXT;
        request.tls.extraCaFile = s_pki->CaFile();
        return request;
    }

    static dkCheckTarget Loopback(uint16_t port) { return {"127.0.0.1", port, 80, 300}; }

    // Runs a check of one proxy to its end (bounded) and returns its result.
    static dkCheckResult CheckOne(const dkCheckTarget& target, const dkCheckRequest& request, int timeoutMs)
    {
        dkCheckEngine engine;
        dkCheckOptions options;
        options.timeoutMs = timeoutMs;
        EXPECT_TRUE(engine.Start({target}, request, options)) << engine.StartProblem();
        std::vector<dkCheckResult> results;
        bool ended = false;
        const auto bound = Clock::now() + milliseconds(timeoutMs + 5000);
        while (!ended && Clock::now() < bound) {
            engine.WaitForResults(milliseconds(50));
            ended = engine.TakeResults(&results);
        }
        EXPECT_TRUE(ended) << "the check did not end";
        engine.Stop();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? dkCheckResult{} : results.front();
    }

    static std::unique_ptr<dkTestPki> s_pki;
};
std::unique_ptr<dkTestPki> CheckEngineTls::s_pki;

TEST_F(CheckEngineTls, EachWayATunnelOrAHandshakeEndsGetsItsOwnVerdict)
{
    // How far the check gets: the reply, through the tunnel (or the connect, straight)
    // but not through the handshake, or no further than the proxy.
    enum class Reaches { Reply, Tunnel, Proxy };
    struct Case
    {
        const char* what;
        dkConnectFault proxy;
        dkTlsFault origin;
        const dkPemFiles& certificate;
        dkTlsVerify verify;
        int mode;
        dkVerdict verdict;
        std::string firstLine; // "~text": a reason that holds text
        Reaches reaches;
        bool endsAtTimeOut;
    };
    const dkTlsVerify Peer = dkTlsVerify::Peer, Off = dkTlsVerify::Off;
    const dkConnectFault Tunnel = dkConnectFault::Tunnel;
    const dkTlsFault Normal = dkTlsFault::Normal;
    const std::vector<Case> cases = {
        {"good certificate", Tunnel, Normal, s_pki->Good(), Peer, MODE_PROXY, dkVerdict::Answered, "HTTP/1.1 200 OK",
         Reaches::Reply, false},
        {"expired", Tunnel, Normal, s_pki->Expired(), Peer, MODE_PROXY, dkVerdict::CertificateNotTrusted,
         "certificate has expired", Reaches::Tunnel, false},
        {"wrong name", Tunnel, Normal, s_pki->WrongName(), Peer, MODE_PROXY, dkVerdict::CertificateNotTrusted,
         "hostname mismatch", Reaches::Tunnel, false},
        {"self-signed", Tunnel, Normal, s_pki->SelfSigned(), Peer, MODE_PROXY, dkVerdict::CertificateNotTrusted,
         "self-signed certificate", Reaches::Tunnel, false},
        {"expired, verification off", Tunnel, Normal, s_pki->Expired(), Off, MODE_PROXY, dkVerdict::Answered,
         "HTTP/1.1 200 OK", Reaches::Reply, false},
        {"wrong name, verification off", Tunnel, Normal, s_pki->WrongName(), Off, MODE_PROXY, dkVerdict::Answered,
         "HTTP/1.1 200 OK", Reaches::Reply, false},
        {"self-signed, verification off", Tunnel, Normal, s_pki->SelfSigned(), Off, MODE_PROXY, dkVerdict::Answered,
         "HTTP/1.1 200 OK", Reaches::Reply, false},
        {"proxy forbids", dkConnectFault::Forbidden, Normal, s_pki->Good(), Peer, MODE_PROXY, dkVerdict::TunnelRefused,
         "HTTP/1.1 403 Forbidden", Reaches::Proxy, false},
        {"proxy wants a password", dkConnectFault::AuthRequired, Normal, s_pki->Good(), Peer, MODE_PROXY,
         dkVerdict::WantsAuthentication, "HTTP/1.1 407 Proxy Authentication Required", Reaches::Proxy, false},
        {"proxy opens, then closes", dkConnectFault::CloseAfterOk, Normal, s_pki->Good(), Peer, MODE_PROXY,
         dkVerdict::TlsHandshakeFailed, "~during the handshake", Reaches::Tunnel, false},
        {"origin never starts the handshake", Tunnel, dkTlsFault::NoHandshake, s_pki->Good(), Peer, MODE_PROXY,
         dkVerdict::TlsHandshakeFailed, "the handshake did not end within the time-out", Reaches::Tunnel, true},
        {"TLS to a plain-HTTP port", Tunnel, dkTlsFault::PlainHttp, s_pki->Good(), Peer, MODE_PROXY,
         dkVerdict::TlsHandshakeFailed, "~wrong version number", Reaches::Tunnel, false},
        // The proxy passes the server's reset on as a close, or as a reset of its own.
        {"reset in the handshake", Tunnel, dkTlsFault::ResetInHandshake, s_pki->Good(), Peer, MODE_PROXY,
         dkVerdict::TlsHandshakeFailed, "~during the handshake", Reaches::Tunnel, false},
        {"reset in the handshake, straight", Tunnel, dkTlsFault::ResetInHandshake, s_pki->Good(), Peer, MODE_SOAP,
         dkVerdict::TlsHandshakeFailed, "connection reset during the handshake", Reaches::Tunnel, false},
        {"SOAP straight to the server", Tunnel, Normal, s_pki->Good(), Peer, MODE_SOAP, dkVerdict::Answered,
         "HTTP/1.1 200 OK", Reaches::Reply, false},
    };
    const int timeoutMs = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkTlsPeerScript script;
        script.certificate = c.certificate;
        script.reply = OK_REPLY;
        script.fault = c.origin;
        dkTlsPeer origin(script);
        dkConnectPeer proxy(c.proxy);
        dkCheckRequest request = HttpsRequest(origin.Port(), c.mode);
        request.tls.verify = c.verify;
        const bool soap = c.mode == MODE_SOAP;

        const dkCheckResult r = CheckOne(Loopback(soap ? origin.Port() : proxy.Port()), request, timeoutMs);
        EXPECT_EQ(dkVerdictText(r.verdict), std::string(dkVerdictText(c.verdict)));
        if (c.firstLine[0] == '~')
            EXPECT_NE(r.firstLine.find(c.firstLine.substr(1)), std::string::npos) << r.firstLine;
        else
            EXPECT_EQ(r.firstLine, c.firstLine);
        if (c.endsAtTimeOut) {
            EXPECT_GE(r.totalUs, timeoutMs * 1000 - 20000);
            EXPECT_LT(r.totalUs, timeoutMs * 1000 + 300000);
        } else {
            EXPECT_LT(r.totalUs, timeoutMs * 1000 / 2) << "should not wait for the time-out";
        }

        EXPECT_GE(r.connectUs, 0);
        if (soap || c.reaches == Reaches::Proxy)
            EXPECT_EQ(r.tunnelUs, -1);
        else
            EXPECT_GE(r.tunnelUs, r.connectUs);
        if (c.reaches == Reaches::Reply) {
            EXPECT_GE(r.handshakeUs, std::max(r.connectUs, r.tunnelUs));
            EXPECT_TRUE(r.tlsVersion == "TLSv1.3" || r.tlsVersion == "TLSv1.2") << r.tlsVersion;
            EXPECT_GE(r.firstByteUs, r.handshakeUs);
            EXPECT_EQ(r.bytes, OK_REPLY.size());
            // Inside TLS the server gets the request in origin form, byte for byte, and
            // its name as SNI.
            ASSERT_TRUE(origin.WaitForRequests(1, 2000));
            EXPECT_EQ(origin.Requests().at(0), dkCheckRequestBytes(request, 300));
            EXPECT_EQ(origin.ServerNames().at(0), "localhost");
        } else {
            EXPECT_EQ(r.handshakeUs, -1);
            EXPECT_EQ(r.tlsVersion, "");
        }
        if (c.reaches == Reaches::Proxy) {
            EXPECT_GT(r.bytes, 0u) << "the proxy's answer is the reply";
            EXPECT_EQ(r.reply.substr(0, r.firstLine.size()), r.firstLine);
        }
        if (!soap) {
            std::string connect;
            ASSERT_TRUE(dkConnectRequestBytes("localhost", origin.Port(), {}, &connect));
            ASSERT_TRUE(proxy.WaitForRequests(1, 2000));
            EXPECT_EQ(proxy.Requests().at(0), connect);
        } else {
            EXPECT_EQ(proxy.Accepted(), 0);
        }
    }
}

// A server that speaks only TLS 1.0 or 1.1 is refused by name, and answers once
// the old versions are allowed.
TEST_F(CheckEngineTls, OldTlsVersionsAreRefusedByNameUnlessAllowed)
{
    struct Case
    {
        const char* what;
        dkTlsPeerVersions server;
        dkTlsVersions versions;
        dkVerdict verdict;
        std::string firstLine;
        std::string tlsVersion;
    };
    const dkTlsVersions Modern = dkTlsVersions::Modern, Legacy = dkTlsVersions::Legacy;
    const std::vector<Case> cases = {
        {"TLS 1.0", dkTlsPeerVersions::OnlyTls10, Modern, dkVerdict::TlsHandshakeFailed,
         "the server offers only TLS 1.0", ""},
        {"TLS 1.1", dkTlsPeerVersions::OnlyTls11, Modern, dkVerdict::TlsHandshakeFailed,
         "the server offers only TLS 1.1", ""},
        {"an alert alone", dkTlsPeerVersions::CappedAtTls10, Modern, dkVerdict::TlsHandshakeFailed,
         "the server does not offer TLS 1.2 or newer", ""},
        {"TLS 1.0, allowed", dkTlsPeerVersions::OnlyTls10, Legacy, dkVerdict::Answered, "HTTP/1.1 200 OK", "TLSv1"},
        {"TLS 1.1, allowed", dkTlsPeerVersions::OnlyTls11, Legacy, dkVerdict::Answered, "HTTP/1.1 200 OK",
         "TLSv1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkTlsPeerScript script;
        script.certificate = s_pki->Good();
        script.reply = OK_REPLY;
        script.versions = c.server;
        dkTlsPeer origin(script);
        dkConnectPeer proxy;
        dkCheckRequest request = HttpsRequest(origin.Port());
        request.tls.versions = c.versions;

        const dkCheckResult r = CheckOne(Loopback(proxy.Port()), request, 2000);
        EXPECT_EQ(dkVerdictText(r.verdict), std::string(dkVerdictText(c.verdict)));
        EXPECT_EQ(r.firstLine, c.firstLine);
        EXPECT_EQ(r.tlsVersion, c.tlsVersion);
        EXPECT_LT(r.totalUs, 1000000) << "should not wait for the time-out";
    }
}

// A proxy that reads the CONNECT up to its empty line and then answers with fixed
// bytes (none: not a word), then closes, resets or stays open.
class CannedProxy
{
public:
    enum class Then { StayOpen, Close, Reset };

    CannedProxy(std::string answer, Then then) : m_answer(std::move(answer)), m_then(then)
    {
        m_listener.Start([this](int fd, size_t) { Serve(fd); });
    }
    ~CannedProxy() { m_listener.Stop(); }
    uint16_t Port() const { return m_listener.Port(); }

private:
    void Serve(int fd)
    {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && m_listener.Wait(fd, POLLIN, 2000)) {
            char chunk[512];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            head.append(chunk, static_cast<size_t>(n));
        }
        if (!m_answer.empty() && !dkSendAll(fd, m_answer))
            return;
        if (m_then == Then::Reset)
            dkResetOnClose(fd);
        if (m_then != Then::StayOpen)
            return;
        char ignored[512];
        while (m_listener.Wait(fd, POLLIN, 50) && recv(fd, ignored, sizeof ignored, 0) > 0) {
        }
        while (!m_listener.Stopping() && !m_listener.Wait(fd, POLLIN, 50)) {
        }
    }

    std::string m_answer;
    Then m_then;
    dkPeerListener m_listener; // last: it goes first, before the state its handler uses
};

// A proxy whose answer to CONNECT is not what opens a tunnel a handshake can use.
TEST_F(CheckEngineTls, AProxyThatDoesNotOpenATunnelIsJudgedByWhatItSent)
{
    struct Case
    {
        const char* what;
        std::string answer;
        CannedProxy::Then then;
        dkVerdict verdict;
        std::string firstLine;
    };
    const std::vector<Case> cases = {
        {"not HTTP", "SSH-2.0-OpenSSH\r\n", CannedProxy::Then::StayOpen, dkVerdict::NotHttp, "SSH-2.0-OpenSSH"},
        {"a server error", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", CannedProxy::Then::Close,
         dkVerdict::TunnelRefused, "HTTP/1.1 502 Bad Gateway"},
        {"an answer cut short", "HTTP/1.1 200 Connection est", CannedProxy::Then::Close, dkVerdict::ReplyIncomplete,
         CONNECT_NOT_FINISHED},
        {"talks before the hello", "HTTP/1.1 200 OK\r\n\r\nwelcome!", CannedProxy::Then::StayOpen,
         dkVerdict::TlsHandshakeFailed, "the proxy sent bytes of its own through the tunnel before the handshake"},
        {"closes without a word", "", CannedProxy::Then::Close, dkVerdict::ClosedWithoutReply, ""},
        {"resets", "", CannedProxy::Then::Reset, dkVerdict::Reset, ""},
        {"silent", "", CannedProxy::Then::StayOpen, dkVerdict::ReplyTimeout, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CannedProxy proxy(c.answer, c.then);
        const dkCheckResult r = CheckOne(Loopback(proxy.Port()), HttpsRequest(443), 500);
        EXPECT_EQ(dkVerdictText(r.verdict), std::string(dkVerdictText(c.verdict)));
        EXPECT_EQ(r.firstLine, c.firstLine);
        EXPECT_EQ(r.handshakeUs, -1);
    }
}

TEST_F(CheckEngineTls, ARequestThatCannotBeSentDoesNotStartAndSaysWhy)
{
    struct Case
    {
        const char* what;
        std::string host;
        std::string caFile;
        std::string problemStart;
    };
    const std::vector<Case> cases = {
        {"no host", "https://", "", "the Host field is not a server to speak HTTPS to"},
        {"a port out of range", "https://localhost:70000", "", "the Host field is not a server to speak HTTPS to"},
        {"a path", "https://localhost/x", "", "the Host field is not a server to speak HTTPS to"},
        {"a CA file that is not there", "https://localhost", s_pki->Folder() + "/missing.pem",
         "cannot load the CA file " + s_pki->Folder() + "/missing.pem: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkCheckRequest request = HttpsRequest(443);
        request.host = c.host;
        request.tls.extraCaFile = c.caFile;
        dkCheckEngine engine;
        EXPECT_FALSE(engine.Start({Loopback(1)}, request, {}));
        EXPECT_EQ(engine.StartProblem().rfind(c.problemStart, 0), 0u) << engine.StartProblem();
        EXPECT_FALSE(engine.IsRunning());
    }
}

TEST_F(CheckEngineTls, ThroughTinyproxyTheServerAnswersInsideTls)
{
    if (!dkTinyproxy::Installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    dkTlsPeerScript script;
    script.certificate = s_pki->Good();
    script.reply = OK_REPLY;
    dkTlsPeer origin(script);
    dkTinyproxy proxy;
    ASSERT_TRUE(proxy.WaitListening(5000)) << "tinyproxy did not start";

    const dkCheckRequest request = HttpsRequest(origin.Port());
    const dkCheckResult r = CheckOne(Loopback(proxy.Port()), request, 5000);
    EXPECT_EQ(dkVerdictText(r.verdict), std::string(dkVerdictText(dkVerdict::Answered))) << r.firstLine;
    EXPECT_EQ(r.firstLine, "HTTP/1.1 200 OK");
    EXPECT_GE(r.tunnelUs, r.connectUs);
    EXPECT_GE(r.handshakeUs, r.tunnelUs);
    EXPECT_TRUE(r.tlsVersion == "TLSv1.3" || r.tlsVersion == "TLSv1.2") << r.tlsVersion;
    ASSERT_TRUE(origin.WaitForRequests(1, 2000));
    EXPECT_EQ(origin.Requests().at(0), dkCheckRequestBytes(request, 300));
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

TEST_F(CheckEngineTls, StopDuringHandshakesEndsAtOnceAndLeavesNoDescriptor)
{
    dkTlsPeerScript script;
    script.certificate = s_pki->Good();
    script.fault = dkTlsFault::NoHandshake;
    std::optional<dkTlsPeer> origin(std::in_place, script);
    std::optional<dkConnectPeer> proxy(std::in_place);
    const int before = dkOpenDescriptorCount();
    {
        dkCheckEngine engine;
        dkCheckOptions options;
        options.timeoutMs = 30000;
        ASSERT_TRUE(engine.Start(std::vector<dkCheckTarget>(20, Loopback(proxy->Port())),
                                 HttpsRequest(origin->Port()), options));
        ASSERT_TRUE(origin->WaitForRequests(20, 3000)) << "every hello reached the server";
        const auto stopping = Clock::now();
        engine.Stop();
        EXPECT_LT(Clock::now() - stopping, milliseconds(500));
        std::vector<dkCheckResult> results;
        EXPECT_TRUE(engine.TakeResults(&results));
        EXPECT_TRUE(results.empty());
    }
    // Our ends are closed at once; the peers close theirs once they see it.
    const auto bound = Clock::now() + milliseconds(3000);
    while (dkOpenDescriptorCount() > before && Clock::now() < bound)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_LE(dkOpenDescriptorCount(), before);
}

} // namespace
