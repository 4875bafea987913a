// The connect in order against listeners on 127.0.0.1: which outcome gives way to
// the next address and which ends the tries.
#include "net/link.h"
#include "support/loopback_peer.h"
#include "support/peer_listener.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using asio::ip::tcp;

tcp::endpoint Loopback(uint16_t port)
{
    return {asio::ip::address_v4::loopback(), port};
}

class ConnectInOrderTest : public testing::Test
{
protected:
    void Connect(std::vector<uint16_t> ports)
    {
        std::vector<tcp::endpoint> endpoints;
        for (uint16_t port : ports)
            endpoints.push_back(Loopback(port));
        dkConnectInOrder(m_socket, endpoints, [this](const asio::error_code& ec, size_t index) {
            m_done = true;
            m_error = ec;
            m_index = index;
        });
        EXPECT_FALSE(m_done) << "done ran from within the call";
    }
    // Runs the loop until done has run (bounded).
    void RunToTheEnd()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_done && std::chrono::steady_clock::now() < until) {
            if (m_loop.stopped())
                m_loop.restart();
            m_loop.run_one_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(m_done);
    }
    uint16_t RemotePort()
    {
        asio::error_code ec;
        const tcp::endpoint remote = m_socket.remote_endpoint(ec);
        return ec ? 0 : remote.port();
    }

    asio::io_context m_loop;
    tcp::socket m_socket{m_loop};
    bool m_done = false;
    asio::error_code m_error;
    size_t m_index = 99;
};

} // namespace

TEST_F(ConnectInOrderTest, AnAddressThatRefusesGivesWayToTheNext)
{
    const uint16_t refusing = dkUnusedLoopbackPort();
    ASSERT_NE(refusing, 0);
    dkLoopbackPeer answering({"ok"});

    Connect({refusing, answering.Port()});
    RunToTheEnd();

    EXPECT_FALSE(m_error) << m_error.message();
    EXPECT_EQ(m_index, 1u);
    EXPECT_EQ(RemotePort(), answering.Port());
}

TEST_F(ConnectInOrderTest, WhenEveryAddressRefusesTheLastErrorIsHandedOn)
{
    const uint16_t refusing = dkUnusedLoopbackPort();
    ASSERT_NE(refusing, 0);

    Connect({refusing, refusing});
    RunToTheEnd();

    EXPECT_EQ(m_error, asio::error::connection_refused) << m_error.message();
}

// The peer takes the connection and resets it before the loop has seen the connect
// end: the connection was made, so the tries end there and the next address, which
// would answer, is left alone.
TEST_F(ConnectInOrderTest, AResetCountsAsConnectedAndEndsTheTries)
{
    uint16_t port = 0;
    const int listener = dkListenOnLoopback(&port);
    ASSERT_GE(listener, 0);
    dkLoopbackPeer next({"ok"});

    Connect({port, next.Port()});
    pollfd incoming{listener, POLLIN, 0};
    ASSERT_EQ(poll(&incoming, 1, 2000), 1);
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    dkResetOnClose(accepted);
    close(accepted);
    // The reset has reached the client's socket before its connect is looked at.
    pollfd reset{m_socket.native_handle(), POLLIN, 0};
    ASSERT_EQ(poll(&reset, 1, 2000), 1);
    RunToTheEnd();

    EXPECT_TRUE(dkIsReset(m_error)) << m_error.message();
    EXPECT_EQ(m_index, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(next.Connections(), 0);
    close(listener);
}

// What a stop or a deadline does: the socket is closed under the connect.
TEST_F(ConnectInOrderTest, ClosingTheSocketEndsTheTriesWithAnError)
{
    dkFullListener silent;
    ASSERT_NE(silent.Port(), 0);
    dkLoopbackPeer next({"ok"});

    Connect({silent.Port(), next.Port()});
    asio::steady_timer closer(m_loop);
    closer.expires_after(std::chrono::milliseconds(100));
    closer.async_wait([this](const asio::error_code&) { m_socket.close(); });
    RunToTheEnd();

    EXPECT_EQ(m_error, asio::error::operation_aborted) << m_error.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(next.Connections(), 0);
    EXPECT_FALSE(m_socket.is_open());
}
