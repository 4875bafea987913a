// The loopback TLS origin and CONNECT proxy that the HTTPS tests stand on, driven
// by a plain blocking client: through the proxy into TLS and back, and each of
// their faults as a client meets it.
#include "support/connect_peer.h"
#include "support/loopback_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"
#include "support/wire_print.h"

#include "wire/tls_client.h"
#include "wire/tls_summary.h"
#include "wire/tunnel.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The length of 5 covers just "Nr=12". The two line feeds behind it are sent as well, and the
// tests compare what the origin recorded with this whole string.
const std::string REQUEST = "POST /log HTTP/1.1\nHost: localhost\nContent-Length: 5\n\nNr=12\n\n";
const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nWORKING";

// A blocking TCP connection to 127.0.0.1 whose reads give up after waitMs.
class Socket
{
public:
    Socket(uint16_t port, int waitMs = 3000)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Splits milliseconds into seconds and microseconds: 300 becomes {0, 300000} and 3000
        // becomes {3, 0}. The options are set before connect, so on Linux the send time-out bounds
        // the connect as well.
        timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Socket() { close(m_fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return m_fd; }
    bool Connected() const { return m_connected; }

    bool Send(const std::string& bytes) const
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A partial
        // send counts as a failure; nothing sends the remainder.
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Feeds the proxy's answer to reader until it is decided or the proxy closes.
    dkTunnelState ReadAnswer(dkTunnelReader* reader) const
    {
        char chunk[1024];
        while (reader->State() == dkTunnelState::NeedMore) {
            // A read may take in bytes that follow the proxy's answer. They go to the reader with
            // the rest, which is why the tests ask it for the leftover afterwards.
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            // A time-out is handled like a close: the reader is told that no more will come and
            // settles the state from what it has.
            if (n <= 0)
                return reader->Finish();
            reader->Feed(std::string_view(chunk, static_cast<size_t>(n)));
        }
        return reader->State();
    }

    // Everything until the peer closes (or the wait runs out).
    std::string ReadRest() const
    {
        std::string bytes;
        char chunk[1024];
        ssize_t n;
        // A close, an error and a time-out all end the loop alike, so the caller sees only the
        // bytes that came.
        while ((n = recv(m_fd, chunk, sizeof chunk, 0)) > 0)
            bytes.append(chunk, static_cast<size_t>(n));
        return bytes;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// TLS on a blocking socket, set up as the program sets it up.
class TlsSession
{
public:
    // Does not throw or assert when set-up fails: the first error is kept for SetUpError, and a
    // test checks that before the handshake. The SSL object merely borrows the descriptor, so the
    // Socket must outlive the session; declaring it first ensures that.
    TlsSession(const Socket& socket, const std::string& host, const std::string& caFile)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        // Comes before SSL_new, because an SSL object takes its settings from the context at the
        // moment it is made.
        m_setUpError = dkSetUpTlsClient(m_ctx, dkTlsVerify::Peer, caFile);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, socket.Fd());
        if (m_setUpError.empty())
            m_setUpError = dkSetUpTlsConnection(m_ssl, host);
    }
    ~TlsSession()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
        // The error queue belongs to the thread, not to the session; an entry left behind would
        // show up in the next case of a loop.
        ERR_clear_error();
    }
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    const std::string& SetUpError() const { return m_setUpError; }
    SSL* Ssl() const { return m_ssl; }

    // "" when the handshake is done, else what ended it.
    std::string Handshake() const
    {
        ERR_clear_error();
        const int rc = SSL_connect(m_ssl);
        if (rc == 1)
            return "";
        const std::string reason = dkTakeTlsError();
        // A silent or closed peer may leave the queue empty, so the SSL_get_error number stands
        // in. A read time-out, for example, gives 2, SSL_ERROR_WANT_READ. The text is thus never
        // empty on failure, which the callers rely on.
        return reason.empty() ? "ended without a library error (" + std::to_string(SSL_get_error(m_ssl, rc)) + ")"
                              : reason;
    }

    std::string Exchange(const std::string& request) const
    {
        // The request goes out in one call, so a short one travels as a single TLS record.
        if (SSL_write(m_ssl, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
            return "write failed";
        std::string reply;
        char chunk[1024];
        int n;
        // Reads until close_notify, a failure or the socket's time-out. With an origin that keeps
        // the connection open, this lasts the full wait.
        while ((n = SSL_read(m_ssl, chunk, sizeof chunk)) > 0)
            reply.append(chunk, static_cast<size_t>(n));
        return reply;
    }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_setUpError;
};

class TlsPeers : public testing::Test
{
protected:
    // The client's OpenSSL writes with write(): a peer that has closed raises
    // SIGPIPE, which would end the test program instead of failing a write.
    static void SetUpTestSuite()
    {
        // The certificates are made once for the suite, and the tests share them.
        s_pki = std::make_unique<dkTestPki>();
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &s_oldPipe);
    }
    static void TearDownTestSuite()
    {
        sigaction(SIGPIPE, &s_oldPipe, nullptr);
        s_pki.reset();
    }

    static dkTlsPeerScript Origin(dkTlsFault fault = dkTlsFault::Normal)
    {
        // Needs s_pki, so it can be called only while the suite is set up. Callers change the copy
        // they get for their own case.
        dkTlsPeerScript script;
        script.certificate = s_pki->Good();
        script.reply = REPLY;
        script.fault = fault;
        return script;
    }

    static std::unique_ptr<dkTestPki> s_pki;
    static struct sigaction s_oldPipe;
};
std::unique_ptr<dkTestPki> TlsPeers::s_pki;
struct sigaction TlsPeers::s_oldPipe;

std::string ConnectBytes(const std::string& host, uint16_t port)
{
    std::string bytes;
    // EXPECT rather than ASSERT, since ASSERT works only in functions returning void; a failure
    // still marks the running test.
    EXPECT_TRUE(dkConnectRequestBytes(host, port, "", &bytes));
    return bytes;
}

TEST_F(TlsPeers, TheProxyTunnelsToTheOriginAndTheRequestGoesThroughInsideTls)
{
    struct Case
    {
        std::string host;
        std::string serverName;
    };
    // TLS sends a server name only for host names, never for address literals, so the origin must
    // record "" for both addresses. Verification has to succeed for all three.
    const std::vector<Case> cases = {{"localhost", "localhost"}, {"127.0.0.1", ""}, {"::1", ""}};
    // One origin and one proxy serve all the cases in turn, so case i is connection i in both of
    // their lists.
    dkTlsPeer origin(Origin());
    dkConnectPeer proxy;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.host);
        Socket socket(proxy.Port());
        ASSERT_TRUE(socket.Connected());
        const std::string connect = ConnectBytes(c.host, origin.Port());
        ASSERT_TRUE(socket.Send(connect));
        dkTunnelReader reader;
        ASSERT_EQ(socket.ReadAnswer(&reader), dkTunnelState::Established) << reader.Answer();
        EXPECT_EQ(reader.Answer(), dkConnectPeer::ESTABLISHED);
        // OpenSSL reads straight from the socket, so bytes the tunnel reader had already taken
        // would be lost to the handshake.
        ASSERT_EQ(reader.TakeLeftover(), "") << "the origin speaks only after the ClientHello";

        TlsSession tls(socket, c.host, s_pki->CaFile());
        ASSERT_EQ(tls.SetUpError(), "");
        ASSERT_EQ(tls.Handshake(), "");
        EXPECT_EQ(dkSummarizeTls(tls.Ssl()).verification, "ok");
        EXPECT_EQ(tls.Exchange(REQUEST), REPLY);

        // The count is a running total: the third case, i = 2, waits for 3. Without the wait the
        // lists could be read before the origin's thread has filled them.
        ASSERT_TRUE(origin.WaitForRequests(static_cast<int>(i) + 1, 2000));
        EXPECT_EQ(proxy.Requests().at(i), connect);
        EXPECT_EQ(origin.Requests().at(i), REQUEST);
        EXPECT_EQ(origin.ServerNames().at(i), c.serverName);
        EXPECT_TRUE(origin.Handshakes().at(i));
    }
}

TEST_F(TlsPeers, TheProxyPassesOnBytesSentBehindTheRequest)
{
    dkPeerScript script;
    // A plain origin is enough here: what matters is that the proxy forwards bytes it read
    // together with the CONNECT request.
    script.reply = REPLY;
    dkLoopbackPeer origin(script);
    dkConnectPeer proxy;
    Socket socket(proxy.Port());
    // The request inside the tunnel in the same write as CONNECT, before any answer.
    ASSERT_TRUE(socket.Send(ConnectBytes("127.0.0.1", origin.Port()) + REQUEST));
    dkTunnelReader reader;
    ASSERT_EQ(socket.ReadAnswer(&reader), dkTunnelState::Established);
    // The start of the reply may arrive in the same read as the proxy's answer. Where it is split
    // depends on timing, but leftover and rest joined must give the whole reply.
    EXPECT_EQ(reader.TakeLeftover() + socket.ReadRest(), REPLY);
    ASSERT_TRUE(origin.WaitForRequests(1, 2000));
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{REQUEST});
}

TEST_F(TlsPeers, TheProxysFaultsReachTheClientAsTheyShould)
{
    dkTlsPeer origin(Origin());
    struct Case
    {
        const char* what;
        dkConnectFault fault;
        std::string host;
        uint16_t port;
        dkTunnelState state;
        std::string answer; // the whole answer, read until the proxy closes
    };
    // A port with no listener, so the proxy's own connection attempt fails and the client should
    // see a refusal.
    const uint16_t unused = dkUnusedLoopbackPort();
    // An empty answer means that the text is not compared, just the state and, for a refusal, that
    // the answer is complete.
    const std::vector<Case> cases = {
        {"403", dkConnectFault::Forbidden, "localhost", origin.Port(), dkTunnelState::Refused,
         dkConnectPeer::FORBIDDEN},
        {"407", dkConnectFault::AuthRequired, "localhost", origin.Port(), dkTunnelState::WantsAuthentication,
         dkConnectPeer::AUTH_REQUIRED},
        {"200, then closed", dkConnectFault::CloseAfterOk, "localhost", origin.Port(), dkTunnelState::Established,
         dkConnectPeer::ESTABLISHED},
        {"a host off this machine", dkConnectFault::Tunnel, "example.com", 443, dkTunnelState::Refused, ""},
        {"a port nothing listens on", dkConnectFault::Tunnel, "127.0.0.1", unused, dkTunnelState::Refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault is fixed at construction, so each case gets a proxy of its own.
        dkConnectPeer proxy(c.fault);
        Socket socket(proxy.Port());
        ASSERT_TRUE(socket.Send(ConnectBytes(c.host, c.port)));
        dkTunnelReader reader;
        ASSERT_EQ(socket.ReadAnswer(&reader), c.state) << reader.Answer();
        // The state can be decided before the whole answer is in; reading on until the proxy
        // closes lets the comparison below see all of it.
        reader.Feed(socket.ReadRest());
        if (!c.answer.empty()) {
            EXPECT_EQ(reader.Answer(), c.answer);
        }
        if (c.state != dkTunnelState::Established) {
            EXPECT_TRUE(reader.AnswerComplete()) << reader.Answer();
            continue;
        }
        TlsSession tls(socket, c.host, s_pki->CaFile());
        // Here the proxy has said 200 and closed, so the tunnel counts as established and the
        // failure first shows in the handshake.
        EXPECT_NE(tls.Handshake(), "") << "a handshake with a proxy that closed";
    }
    // Covers all the cases together: a refusal sent after the proxy had already connected to the
    // origin would show up here.
    EXPECT_EQ(origin.Accepted(), 0) << "no fault may reach the origin";

    dkConnectPeer offMachine;
    Socket socket(offMachine.Port());
    ASSERT_TRUE(socket.Send(ConnectBytes("example.com", 443)));
    dkTunnelReader reader;
    // The state is ignored, since the table has checked it for this host; this part pins down the
    // status line the table left open.
    socket.ReadAnswer(&reader);
    EXPECT_EQ(reader.StatusLine(), "HTTP/1.1 403 Forbidden");
}

TEST_F(TlsPeers, TheOriginsFaultsEndTheHandshakeAsTheyShould)
{
    struct Case
    {
        const char* what;
        dkTlsFault fault;
        int waitMs;    // the client's read time-out
        int withinMs;  // the handshake ends within this
    };
    const std::vector<Case> cases = {
        {"no handshake: the client's time-out ends it", dkTlsFault::NoHandshake, 300, 2000},
        {"reset in the handshake", dkTlsFault::ResetInHandshake, 3000, 2000},
        {"plain HTTP", dkTlsFault::PlainHttp, 3000, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkTlsPeerScript script = Origin(c.fault);
        // Of the three faults only PlainHttp sends its reply; the other two end without writing a
        // byte.
        script.reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        dkTlsPeer origin(script);
        Socket socket(origin.Port(), c.waitMs);
        TlsSession tls(socket, "localhost", s_pki->CaFile());
        // The clock starts after connecting and set-up, so it measures the handshake alone.
        const auto start = Clock::now();
        const std::string failure = tls.Handshake();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_NE(failure, "");
        EXPECT_LT(took, c.withinMs);
        if (c.fault == dkTlsFault::NoHandshake) {
            // Shows that the time-out, not an early close, ended the handshake: with 300 ms it
            // must last at least 250, the 50 being slack for timer precision.
            EXPECT_GE(took, c.waitMs - 50);
        }
        if (c.fault == dkTlsFault::PlainHttp) {
            // The reply begins with "HTTP/", which is no TLS record, so the error must come from
            // OpenSSL's own parsing and not from the socket.
            EXPECT_NE(failure.find("(SSL routines)"), std::string::npos) << failure;
        }
        ASSERT_TRUE(origin.WaitForRequests(1, 2000));
        // These faults never decrypt anything, so the recorded request is the raw start of the
        // client's handshake.
        const std::string hello = origin.Requests().at(0);
        ASSERT_FALSE(hello.empty());
        EXPECT_EQ(hello[0], '\x16') << "the peer should have read a TLS handshake record";
        EXPECT_FALSE(origin.Handshakes().at(0));
    }
}

TEST_F(TlsPeers, ServeConnectionsSideBySide)
{
    dkTlsPeer origin(Origin());
    dkConnectPeer proxy;
    // Connections that say nothing hold up neither peer.
    Socket quietOrigin(origin.Port());
    Socket quietProxy(proxy.Port());
    ASSERT_TRUE(quietOrigin.Connected() && quietProxy.Connected());

    const auto start = Clock::now();
    Socket socket(proxy.Port());
    ASSERT_TRUE(socket.Send(ConnectBytes("localhost", origin.Port())));
    dkTunnelReader reader;
    ASSERT_EQ(socket.ReadAnswer(&reader), dkTunnelState::Established);
    TlsSession tls(socket, "localhost", s_pki->CaFile());
    ASSERT_EQ(tls.Handshake(), "");
    EXPECT_EQ(tls.Exchange(REQUEST), REPLY);
    // A peer serving one connection at a time would first wait on the silent one, for which the
    // origin allows 5000 ms; finishing within 1000 shows that they run in parallel.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
    // Each peer has two: its silent connection and the one that goes through the proxy to the
    // origin.
    EXPECT_EQ(origin.Accepted(), 2);
    EXPECT_EQ(proxy.Accepted(), 2);
}

TEST_F(TlsPeers, TheOriginKeepsTheConnectionOpenWhenAsked)
{
    dkTlsPeerScript script = Origin();
    script.closeAfterReply = false;
    dkTlsPeer origin(script);
    // The short read time-out is what ends Exchange below, as this origin does not close.
    Socket socket(origin.Port(), 300);
    TlsSession tls(socket, "localhost", s_pki->CaFile());
    ASSERT_EQ(tls.Handshake(), "");
    const auto start = Clock::now();
    // The reply, and then nothing until the read gives up: no close_notify, no close.
    EXPECT_EQ(tls.Exchange(REQUEST), REPLY);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 250);
    // OpenSSL sets this bit when a close_notify arrives; zero shows that the reply ended by
    // time-out and not by an orderly close.
    EXPECT_EQ(SSL_get_shutdown(tls.Ssl()) & SSL_RECEIVED_SHUTDOWN, 0);
}

} // namespace
