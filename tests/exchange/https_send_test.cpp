// Send with an https:// Host against loopback peers: a CONNECT proxy with a TLS
// origin behind it, and a TLS server reached straight (SOAP mode). Certificates
// come from a test CA that only these tests trust.
#include "exchange/connection.h"
#include "exchange/recording_observer.h"
#include "support/connect_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"
#include "wire/request_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks an https Send from three sides: the return value and LastFailure of the connection, what
// the peers received, and what the observer was told on the way. Each test starts peers on free
// local ports, calls ConnectTo with the port of the proxy or of the TLS server, and then SendTo
// with a Host field that names the origin. The certificates are shared by the suite, while
// connection and observer are new for each test. Peers record on their own side, so tests wait for
// a request before they compare it.
const uint16_t TEST_TIMEOUT = 2;
// Send is expected to return the size of the whole reply, header included: 17 + 19 + 2 bytes of
// header and the 5 of "hello" make 43.
const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

using RecordingObserver = dkRecordingObserver;

class HttpsSendTest : public testing::Test
{
protected:
    // One set of certificates serves the whole suite. It has to be static because every test runs
    // in its own fixture object.
    static void SetUpTestSuite() { s_pki = std::make_unique<dkTestPki>(); }
    static void TearDownTestSuite() { s_pki.reset(); }

    // The connection gets a pointer to the observer, and the test CA as an extra trusted file;
    // without the latter even the Good certificate would fail verification.
    HttpsSendTest()
    {
        m_connection.SetObserver(&m_observer);
        m_connection.m_tls.extraCaFile = s_pki->CaFile();
    }

    // A peer script that answers with REPLY; certificate and fault are what the tests vary.
    static dkTlsPeerScript Origin(const dkPemFiles& certificate, dkTlsFault fault = dkTlsFault::Normal)
    {
        dkTlsPeerScript script;
        script.certificate = certificate;
        script.reply = REPLY;
        script.fault = fault;
        return script;
    }

    // The port alone decides who is reached: the proxy's port for a tunnel, the TLS server's own
    // port for SOAP mode. The timeout is in seconds.
    bool ConnectTo(uint16_t port, uint16_t timeout = TEST_TIMEOUT)
    {
        return m_connection.Connect("127.0.0.1", port, timeout);
    }
    // Path, data and 300 must stay the same as in ExpectedRequest, or the comparisons of whole
    // requests fail.
    int SendTo(const std::string& hostField)
    {
        return m_connection.Send("log/zqpost.pl", hostField.c_str(), "Nr=12345&Daten=QWERTZU", 300);
    }
    // Builds the expected text with dkComposeRequest itself, so comparing against it shows that
    // the composed request arrived unchanged, not how it is worded.
    static std::string ExpectedRequest(int mode, const std::string& hostField)
    {
        return dkComposeRequest(mode, "log/zqpost.pl", hostField, "Nr=12345&Daten=QWERTZU", 300, "");
    }

    static std::unique_ptr<dkTestPki> s_pki;
    // Declared before m_connection, so it is destroyed after it and the pointer held by the
    // connection stays valid to the end.
    RecordingObserver m_observer;
    dkConnection m_connection;
};
std::unique_ptr<dkTestPki> HttpsSendTest::s_pki;

} // namespace

TEST_F(HttpsSendTest, ThroughTheTunnelTheOriginGetsTheOriginFormAndTheReplyComesBack)
{
    dkTlsPeer origin(Origin(s_pki->Good()));
    dkConnectPeer proxy;
    ASSERT_TRUE(ConnectTo(proxy.Port()));
    const std::string host = "https://localhost:" + std::to_string(origin.Port());

    EXPECT_EQ(SendTo(host), static_cast<int>(REPLY.size()));
    EXPECT_EQ(m_connection.LastFailure(), "");

    // Written out by hand, not composed, so the exact wording is pinned: host and port appear both
    // in the request line and in the Host header.
    const std::string connect = "CONNECT localhost:" + std::to_string(origin.Port()) + " HTTP/1.1\r\nHost: localhost:" +
                                std::to_string(origin.Port()) + "\r\n\r\n";
    ASSERT_TRUE(proxy.WaitForRequests(1, 2000));
    EXPECT_EQ(proxy.Requests(), std::vector<std::string>{connect});
    const std::string request = ExpectedRequest(MODE_PROXY, host);
    EXPECT_EQ(request.rfind("POST /log/zqpost.pl HTTP/1.1", 0), 0u) << request;
    ASSERT_TRUE(origin.WaitForRequests(1, 2000));
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{request});
    // The name sent in the TLS handshake is the host without its port.
    EXPECT_EQ(origin.ServerNames(), std::vector<std::string>{"localhost"});

    // The CONNECT exchange is reported apart from the request and reply, so m_sent and m_received
    // hold only what went through TLS.
    EXPECT_EQ(m_observer.m_tunnelRequests, std::vector<std::string>{connect});
    EXPECT_EQ(m_observer.m_tunnelAnswers, std::vector<std::string>{dkConnectPeer::ESTABLISHED});
    EXPECT_NE(m_observer.TlsText().find("Certificate verification: ok\n"), std::string::npos) << m_observer.TlsText();
    EXPECT_NE(m_observer.TlsText().find("Certificate subject: CN=localhost\n"), std::string::npos);
    EXPECT_EQ(m_observer.m_sent, std::vector<std::string>{request});
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{REPLY});
    EXPECT_FALSE(m_connection.IsConnected());

    // The next Send opens a fresh connection and a fresh tunnel.
    EXPECT_EQ(SendTo(host), static_cast<int>(REPLY.size()));
    // ConnectTo made the first connection. The first Send left it closed, so the second Send made
    // the other by itself, without a ConnectTo.
    EXPECT_EQ(proxy.Accepted(), 2);
}

TEST_F(HttpsSendTest, SoapModeSpeaksTlsStraightToTheServer)
{
    dkTlsPeer server(Origin(s_pki->Good()));
    ASSERT_TRUE(ConnectTo(server.Port()));
    // In this mode the connected peer is the server itself, so TLS starts at once and no CONNECT
    // is sent.
    m_connection.m_mode = MODE_SOAP;
    m_connection.m_soapAction = "urn:test#Ping";
    const std::string host = "https://localhost:" + std::to_string(server.Port());

    EXPECT_EQ(SendTo(host), static_cast<int>(REPLY.size()));

    const std::string request =
        dkComposeRequest(MODE_SOAP, "log/zqpost.pl", host, "Nr=12345&Daten=QWERTZU", 300, "urn:test#Ping");
    ASSERT_TRUE(server.WaitForRequests(1, 2000));
    EXPECT_EQ(server.Requests(), std::vector<std::string>{request});
    EXPECT_EQ(server.ServerNames(), std::vector<std::string>{"localhost"});
    EXPECT_TRUE(m_observer.m_tunnelRequests.empty());
    EXPECT_EQ(m_observer.m_tls.size(), 1u);
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{REPLY});
}

TEST_F(HttpsSendTest, ProxyThatDoesNotOpenTheTunnelIsReportedWithItsStatusLine)
{
    struct Case
    {
        dkConnectFault fault;
        const char* answer;
        const char* failure;
    } const cases[] = {
        {dkConnectFault::Forbidden, dkConnectPeer::FORBIDDEN, "Tunnel refused: HTTP/1.1 403 Forbidden"},
        {dkConnectFault::AuthRequired, dkConnectPeer::AUTH_REQUIRED,
         "Proxy wants authentication: HTTP/1.1 407 Proxy Authentication Required"},
    };
    dkTlsPeer origin(Origin(s_pki->Good()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        // Assigning a new value empties the records but keeps the object's address, which the
        // connection still points to.
        m_observer = RecordingObserver();
        dkConnectPeer proxy(c.fault);
        ASSERT_TRUE(ConnectTo(proxy.Port()));
        EXPECT_EQ(SendTo("https://localhost:" + std::to_string(origin.Port())), 0);
        EXPECT_EQ(m_connection.LastFailure(), c.failure);
        // The refusal is shown whole, body included; nothing else happened.
        EXPECT_EQ(m_observer.m_tunnelAnswers, std::vector<std::string>{c.answer});
        EXPECT_TRUE(m_observer.m_tls.empty());
        EXPECT_TRUE(m_observer.m_sent.empty());
        EXPECT_TRUE(m_observer.m_received.empty());
    }
    // Counted over both cases: a refused tunnel must never lead to a connection to the origin.
    EXPECT_EQ(origin.Accepted(), 0);
}

TEST_F(HttpsSendTest, CertificateThatFailsVerificationEndsTheSendBeforeTheRequest)
{
    struct Case
    {
        const char* what;
        dkPemFiles certificate;
        const char* failure;
    } const cases[] = {
        {"expired", s_pki->Expired(), "Certificate not trusted: certificate has expired"},
        {"wrong name", s_pki->WrongName(), "Certificate not trusted: hostname mismatch"},
        {"self-signed", s_pki->SelfSigned(), "Certificate not trusted: self-signed certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_observer = RecordingObserver();
        dkTlsPeer origin(Origin(c.certificate));
        dkConnectPeer proxy;
        ASSERT_TRUE(ConnectTo(proxy.Port()));
        EXPECT_EQ(SendTo("https://localhost:" + std::to_string(origin.Port())), 0);
        EXPECT_EQ(m_connection.LastFailure(), c.failure);
        // The TLS summary is reported even when verification fails, so the user can see which
        // certificate was refused.
        ASSERT_EQ(m_observer.m_tls.size(), 1u);
        EXPECT_NE(m_observer.TlsText().find("Certificate subject:"), std::string::npos) << m_observer.TlsText();
        EXPECT_TRUE(m_observer.m_sent.empty());
        // The result is ignored on purpose: the origin may record nothing, or an empty request
        // when the connection ends early. The wait only gives a wrongly sent request time to show
        // up.
        origin.WaitForRequests(1, 500);
        for (const std::string& request : origin.Requests())
            EXPECT_EQ(request, "");
    }
}

TEST_F(HttpsSendTest, WithVerificationOffTheReplyComesAndTheSummarySaysNotChecked)
{
    m_connection.m_tls.verify = dkTlsVerify::Off;
    dkTlsPeer origin(Origin(s_pki->Expired()));
    dkConnectPeer proxy;
    ASSERT_TRUE(ConnectTo(proxy.Port()));

    EXPECT_EQ(SendTo("https://localhost:" + std::to_string(origin.Port())), static_cast<int>(REPLY.size()));

    const std::string summary = m_observer.TlsText();
    // Verification still runs and its result is reported; Off only keeps a bad result from ending
    // the Send.
    EXPECT_NE(summary.find("Certificate verification: certificate has expired (not enforced"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("Certificate not checked"), std::string::npos) << summary;
    EXPECT_EQ(m_observer.m_received, std::vector<std::string>{REPLY});
}

// One connection, its versions changed between Sends: each Send speaks as the
// options say at that moment.
TEST_F(HttpsSendTest, OldTlsVersionsAreRefusedByNameUntilAllowed)
{
    struct Step
    {
        const char* what;
        dkTlsPeerVersions server;
        dkTlsVersions versions;
        std::string failure; // "": the reply came
    } const steps[] = {
        {"TLS 1.0", dkTlsPeerVersions::OnlyTls10, dkTlsVersions::Modern,
         "TLS handshake failed: the server offers only TLS 1.0"},
        {"TLS 1.0, allowed", dkTlsPeerVersions::OnlyTls10, dkTlsVersions::Legacy, ""},
        {"TLS 1.1, allowed", dkTlsPeerVersions::OnlyTls11, dkTlsVersions::Legacy, ""},
        {"TLS 1.1, no longer allowed", dkTlsPeerVersions::OnlyTls11, dkTlsVersions::Modern,
         "TLS handshake failed: the server offers only TLS 1.1"},
        {"an alert alone", dkTlsPeerVersions::CappedAtTls10, dkTlsVersions::Modern,
         "TLS handshake failed: the server does not offer TLS 1.2 or newer"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        m_observer = RecordingObserver();
        dkTlsPeerScript script = Origin(s_pki->Good());
        script.versions = step.server;
        dkTlsPeer origin(script);
        dkConnectPeer proxy;
        ASSERT_TRUE(ConnectTo(proxy.Port()));
        m_connection.m_tls.versions = step.versions;
        const int got = SendTo("https://localhost:" + std::to_string(origin.Port()));
        EXPECT_EQ(m_connection.LastFailure(), step.failure);
        if (step.failure.empty()) {
            EXPECT_EQ(got, static_cast<int>(REPLY.size()));
            const std::string version = step.server == dkTlsPeerVersions::OnlyTls10 ? "TLSv1," : "TLSv1.1,";
            EXPECT_NE(m_observer.TlsText().find("TLS: " + version), std::string::npos) << m_observer.TlsText();
            EXPECT_NE(m_observer.TlsText().find("Certificate verification: ok\n"), std::string::npos)
                << m_observer.TlsText();
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_TRUE(m_observer.m_sent.empty());
        }
    }
}

TEST_F(HttpsSendTest, ServerThatDoesNotSpeakTlsFailsTheHandshake)
{
    struct Case
    {
        const char* what;
        dkTlsFault fault;
        std::string reason; // empty: any library reason
    } const cases[] = {
        {"plain HTTP", dkTlsFault::PlainHttp, ""},
        {"reset in the handshake", dkTlsFault::ResetInHandshake, "connection reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkTlsPeer server(Origin(s_pki->Good(), c.fault));
        ASSERT_TRUE(ConnectTo(server.Port()));
        m_connection.m_mode = MODE_SOAP;
        EXPECT_EQ(SendTo("https://localhost:" + std::to_string(server.Port())), 0);
        const std::string& failure = m_connection.LastFailure();
        EXPECT_EQ(failure.rfind("TLS handshake failed: ", 0), 0u) << failure;
        EXPECT_GT(failure.size(), std::string("TLS handshake failed: ").size()) << failure;
        // The reset has a fixed text, so the message is compared whole. For plain HTTP it is
        // enough that some reason follows the prefix.
        if (!c.reason.empty()) {
            EXPECT_EQ(failure, "TLS handshake failed: " + c.reason);
        }
        // The message must stay on one line, whatever the library reported.
        EXPECT_EQ(failure.find('\n'), std::string::npos);
    }
}

TEST_F(HttpsSendTest, SilentServerIsBoundedByTheTimeoutAndEndedByAStop)
{
    // The proxy opens the tunnel as usual and the origin then stays silent, so the wait under test
    // is the one in the TLS handshake.
    dkTlsPeer server(Origin(s_pki->Good(), dkTlsFault::NoHandshake));
    dkConnectPeer proxy;
    const std::string host = "https://localhost:" + std::to_string(server.Port());
    using Clock = std::chrono::steady_clock;

    ASSERT_TRUE(ConnectTo(proxy.Port(), 1));
    Clock::time_point start = Clock::now();
    EXPECT_EQ(SendTo(host), 0);
    const auto waited = Clock::now() - start;
    // The lower bound lies a little under the 1 second timeout to allow for timer slack; the upper
    // one leaves room for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(m_connection.LastFailure(), "TLS handshake failed: no answer from the server within 1 seconds");

    // With 30 seconds allowed, an end within 2 seconds can only come from the stop.
    ASSERT_TRUE(ConnectTo(proxy.Port(), 30));
    start = Clock::now();
    int hooks = 0;
    // The hook is called repeatedly while Send waits; the fourth call asks for the stop, when the
    // wait is already under way.
    m_connection.SetWaitHook([&] {
        if (++hooks == 4)
            m_connection.RequestStop();
    });
    EXPECT_EQ(SendTo(host), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(m_connection.WasStopped());
    // A stop is not a failure: the text left by the timeout above must be gone.
    EXPECT_EQ(m_connection.LastFailure(), "");
}

TEST_F(HttpsSendTest, FailuresBeforeAnythingIsWritten)
{
    dkTlsPeer origin(Origin(s_pki->Good()));
    dkConnectPeer proxy;
    ASSERT_TRUE(ConnectTo(proxy.Port()));

    // 99999 is above 65535, the highest port, so the field is rejected before any CONNECT is
    // written.
    EXPECT_EQ(SendTo("https://localhost:99999"), 0);
    EXPECT_EQ(m_connection.LastFailure(), "The Host field is not https://host[:port]: https://localhost:99999");

    m_connection.m_tls.extraCaFile = s_pki->Folder() + "/no such file.pem";
    EXPECT_EQ(SendTo("https://localhost:" + std::to_string(origin.Port())), 0);
    // Only the beginning is compared, since the path and the reason follow it.
    EXPECT_EQ(m_connection.LastFailure().rfind("Cannot set up TLS: cannot load the CA file ", 0), 0u)
        << m_connection.LastFailure();
    EXPECT_EQ(dkCaFileProblem(m_connection.m_tls.extraCaFile).rfind("cannot load the CA file", 0), 0u);
    EXPECT_EQ(dkCaFileProblem(s_pki->CaFile()), "");

    EXPECT_TRUE(m_observer.m_sent.empty());
    EXPECT_TRUE(m_observer.m_tunnelRequests.empty());
    // Gives the proxy time to record stray bytes before its list is read; an empty entry stands
    // for a connection without a request and is allowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& request : proxy.Requests())
        EXPECT_EQ(request, "");
}
