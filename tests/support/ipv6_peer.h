/*
 * Answers IPv6 loopback clients one after the other on a background thread. The constructor binds,
 * listens and learns the port before the thread starts, so Port() is settled once construction
 * ends. The thread then reads a request, records it, counts it and replies. Requests are shared
 * under the mutex, while the stop flag and the count are atomic.
 */
#pragma once

#include "support/loopback_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <cstdint>
#include <string>
#include <thread>

// A peer on [::1] for tests: it answers each complete request (as the program
// writes one) with the reply and closes; port 0 asks for any free port. Ok() is
// false where IPv6 loopback cannot be bound.
class dkIpv6Peer
{
public:
    explicit dkIpv6Peer(std::string reply, uint16_t port = 0) : m_reply(std::move(reply))
    {
        m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Lets a fixed port be bound again while connections from an earlier peer on it are still
        // in TIME_WAIT.
        if (m_fd >= 0)
            setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 8) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (m_fd >= 0)
                close(m_fd);
            // The value -1 is what Ok() tests, and it also keeps the destructor from closing the
            // descriptor twice.
            m_fd = -1;
            return;
        }
        m_port = ntohs(address.sin6_port);
        m_thread = std::thread([this] { Serve(); });
    }
    dkIpv6Peer(const dkIpv6Peer&) = delete;
    dkIpv6Peer& operator=(const dkIpv6Peer&) = delete;
    // The thread looks at m_stop only between clients, so the join can wait for a client that is
    // silent in mid-request until its 2 s read limit ends.
    ~dkIpv6Peer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    uint16_t Port() const { return m_port; }
    int Served() const { return m_served; }
    // The requests received, one per connection served.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            // The 20 ms limit is how soon an idle peer notices m_stop.
            if (poll(&ready, 1, 20) <= 0)
                continue;
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string request;
            char chunk[4096];
            while (!dkRequestComplete(request)) {
                pollfd in{client, POLLIN, 0};
                // The 2 s limit applies to each wait for more bytes, not to the whole request.
                // After a timeout or an early close, what has come so far is still recorded and
                // answered.
                if (poll(&in, 1, 2000) <= 0)
                    break;
                const ssize_t n = recv(client, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                request.append(chunk, static_cast<size_t>(n));
            }
            // Counted before the reply goes out, so a client that has its reply sees it.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            ++m_served;
            send(client, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    std::string m_reply;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

