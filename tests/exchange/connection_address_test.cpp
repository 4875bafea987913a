// Addresses no proxy can have are never connected to, by Connect or by the Send
// that reconnects. The cases run in a network of their own: had one been tried, it
// could have gone nowhere but to that network's loopback.
#include "exchange/connection.h"
#include "exchange/recording_observer.h"
#include "support/dns_peer.h"
#include "support/private_network.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// A listener on every address of its port, IPv4 and IPv6: a connect to 0.0.0.0, to
// :: or to ::ffff:0.0.0.0 reaches this machine's loopback, and so this listener.
class EverywhereListener
{
public:
    EverywhereListener()
    {
        m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int no = 0;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof address;
        if (m_fd < 0 || setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) != 0 ||
            bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 64) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin6_port);
    }
    ~EverywhereListener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    EverywhereListener(const EverywhereListener&) = delete;
    EverywhereListener& operator=(const EverywhereListener&) = delete;

    uint16_t Port() const { return m_port; }
    // Takes the connections that have reached the listener since the last call.
    int TakeConnections()
    {
        int count = 0;
        for (int fd; (fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count)
            close(fd);
        return count;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

std::string Refused(const char* host, uint16_t port, const std::string& nameServers)
{
    dkRecordingObserver observer;
    dkConnection connection;
    connection.SetObserver(&observer);
    connection.SetNameServers(nameServers);
    const std::string where = std::string(host) + " port " + std::to_string(port) + ": ";
    const auto start = Clock::now();
    if (connection.Connect(host, port, 5))
        return where + "connected";
    if (Clock::now() - start > std::chrono::milliseconds(500))
        return where + "the refusal took its time";
    if (connection.Send("p", "localhost", "a=1", 300) != 0 || !observer.m_sent.empty())
        return where + "a Send went out";
    return std::string();
}

} // namespace

TEST(ConnectionAddresses, AddressesNoProxyCanHaveAreNeverConnectedTo)
{
    const dkChildReport result = dkRunInPrivateNetwork([] {
        EverywhereListener listener;
        if (listener.Port() == 0)
            return std::string("no listener on every address");
        dkDnsPeer dns({{"zero.test", {"0.0.0.0", 0}}});
        const uint16_t port = listener.Port();
        struct Case
        {
            const char* host;
            uint16_t port;
        } const cases[] = {
            {"0.0.0.0", port},   {"0.1.2.3", port},         {"[::]", port},
            {"224.0.0.1", port}, {"[ff02::1]", port},       {"255.255.255.255", port},
            {"[::ffff:0.0.0.0]", port}, {"127.0.0.1", 0}, {"zero.test", port},
        };
        std::string failures;
        for (const Case& c : cases) {
            const std::string failure = Refused(c.host, c.port, dns.Server());
            if (!failure.empty())
                failures += failure + "\n";
        }
        if (const int reached = listener.TakeConnections())
            failures += std::to_string(reached) + " connections reached the listener\n";
        if (dns.Queries() == 0)
            failures += "zero.test was never looked up\n";
        // The listener takes what may be connected to.
        dkConnection connection;
        if (!connection.Connect("127.0.0.1", port, 5) || listener.TakeConnections() != 1)
            failures += "the listener cannot be reached on 127.0.0.1\n";
        return failures;
    });
    if (result.code == 2)
        GTEST_SKIP() << result.message;
    EXPECT_EQ(result.code, 0) << result.message;
}
