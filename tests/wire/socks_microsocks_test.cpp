/*
 * Runs the SOCKS5 handshake over real sockets, through a microsocks process, to a small greeting
 * server inside the test. Drive carries bytes between the socket and the handshake object, which
 * does no input or output itself; once the tunnel is open the test talks to the target over the
 * same descriptor. One test follows conversations that succeed, with and without a password, and
 * the other checks how refusals at different stages are reported.
 */
#include "wire/socks.h"

#include "support/loopback_peer.h"
#include "support/microsocks.h"
#include "support/peer_listener.h"
#include "support/wire_print.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The handshake step driven over a blocking socket against Debian's microsocks, a
// real SOCKS5 server, on 127.0.0.1; it connects onwards to a listener of the test.

namespace {

// A blocking connection whose reads and writes give up after 5 s.
int ConnectLoopback(uint16_t port)
{
    const int fd = dkConnectLoopback(port);
    if (fd < 0)
        return -1;
    // The limit keeps a silent peer from hanging the suite: recv then returns -1, which Drive and
    // ReadUpTo treat like a closed connection.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Moves the bytes between the socket and the step until the step has decided.
dkSocksState Drive(int fd, dkSocksHandshake& socks)
{
    // Output is sent before the state is looked at and before recv blocks. If the request stayed
    // unsent, both sides would wait for each other until the timeout.
    while (true) {
        const std::string output = socks.TakeOutput();
        // Finish tells the handshake that the connection is over, so one still waiting for bytes
        // becomes a failure rather than staying at NeedMore.
        if (!output.empty() && !dkSendAll(fd, output))
            return socks.Finish();
        if (socks.State() != dkSocksState::NeedMore)
            return socks.State();
        char buffer[512];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return socks.Finish();
        // One recv may bring the end of the proxy's reply together with the target's first bytes.
        // The whole block is fed in, and the handshake keeps the surplus for TakeLeftover.
        socks.Feed(std::string_view(buffer, static_cast<size_t>(got)));
    }
}

// Reads until want bytes have arrived (after those already in *have) or the peer stops.
void ReadUpTo(int fd, size_t want, std::string* have)
{
    char buffer[512];
    // The size is compared with what *have already holds, so bytes left over from the handshake
    // count. The last recv may go past want; the callers compare the whole string, so surplus
    // bytes fail the test.
    while (have->size() < want) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        have->append(buffer, static_cast<size_t>(got));
    }
}

// The target: greets at once, then echoes one message behind "echo:".
class GreetingEcho
{
public:
    static constexpr const char* GREETING = "hello from the target\n";

    // The greeting goes out before the client has written anything, which makes it possible for it
    // to arrive in the same block as the proxy's reply.
    GreetingEcho()
    {
        m_listener.Start([this](int fd, size_t) {
            if (!dkSendAll(fd, GREETING) || !m_listener.Wait(fd, POLLIN, 5000))
                return;
            char buffer[256];
            // A single recv is taken as the whole message, which suits the four bytes of "ping";
            // this is no echo server for longer streams.
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got > 0)
                dkSendAll(fd, "echo:" + std::string(buffer, static_cast<size_t>(got)));
        });
    }
    uint16_t Port() const { return m_listener.Port(); }

private:
    dkPeerListener m_listener;
};

class SocksMicrosocks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a machine without microsocks
        // reports a skip and not a failure.
        if (!dkMicrosocks::Installed())
            GTEST_SKIP() << "microsocks is not installed";
    }
};

TEST_F(SocksMicrosocks, OpensATunnelWhoseFirstBytesAreTheTargetsAndCarriesBothWays)
{
    GreetingEcho target;
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::optional<dkSocksCredentials> credentials;
    };
    const std::vector<Case> cases = {
        {"no authentication", {}, std::nullopt},
        {"user name and password", {"-u", "alice", "-P", "s3cr3t-Pw"}, dkSocksCredentials{"alice", "s3cr3t-Pw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkMicrosocks proxy(c.args);
        // The proxy has just been started, so connecting before it listens would be refused.
        ASSERT_TRUE(proxy.WaitListening(3000));
        const int fd = ConnectLoopback(proxy.Port());
        ASSERT_GE(fd, 0);
        dkSocksHandshake socks(dkSocksKind::Socks5, "127.0.0.1", target.Port(), c.credentials);
        EXPECT_EQ(Drive(fd, socks), dkSocksState::Established) << socks.Reason();
        // The greeting may have come with the reply: it must be whole, in order.
        std::string fromTarget = socks.TakeLeftover();
        // The greeting has 22 bytes. If 5 of them came as leftover, this reads the other 17; if
        // all came, it does not touch the socket.
        ReadUpTo(fd, std::string(GreetingEcho::GREETING).size(), &fromTarget);
        EXPECT_EQ(fromTarget, GreetingEcho::GREETING);
        ASSERT_TRUE(dkSendAll(fd, "ping"));
        std::string echo;
        // Nine bytes are "echo:" and the four of "ping".
        ReadUpTo(fd, 9, &echo);
        EXPECT_EQ(echo, "echo:ping");
        close(fd);
    }
}

TEST_F(SocksMicrosocks, ReportsWhatTheServerRefused)
{
    const uint16_t nobody = dkUnusedLoopbackPort();
    GreetingEcho target;
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        std::optional<dkSocksCredentials> credentials;
        uint16_t port;
        dkSocksFailureKind failure;
        std::string reason;
    };
    // The three cases fail at successive stages: at the check of the password, at the choice of a
    // method and, after an accepted handshake start, at the connection to the target.
    const std::vector<Case> cases = {
        {"a wrong password", {"-u", "alice", "-P", "s3cr3t-Pw"}, dkSocksCredentials{"alice", "wrong"}, target.Port(),
         dkSocksFailureKind::AuthRefused, "user name or password refused"},
        {"no credentials where they are needed", {"-u", "alice", "-P", "s3cr3t-Pw"}, std::nullopt, target.Port(),
         dkSocksFailureKind::NoAcceptableMethod,
         "no acceptable authentication method (the proxy may want a user name and password)"},
        {"a target where nothing listens", {}, std::nullopt, nobody, dkSocksFailureKind::Rejected,
         "connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dkMicrosocks proxy(c.args);
        ASSERT_TRUE(proxy.WaitListening(3000));
        const int fd = ConnectLoopback(proxy.Port());
        ASSERT_GE(fd, 0);
        dkSocksHandshake socks(dkSocksKind::Socks5, "127.0.0.1", c.port, c.credentials);
        EXPECT_EQ(Drive(fd, socks), dkSocksState::Failed);
        EXPECT_EQ(socks.FailureKind(), c.failure);
        EXPECT_EQ(socks.Reason(), c.reason);
        close(fd);
    }
}

} // namespace
