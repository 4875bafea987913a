/*
 * Accepts loopback connections on one thread and runs the test's handler for each on a thread of
 * its own. The port is known after construction, but accepting begins with Start; clients that
 * connect earlier wait in the backlog. Stop sets the flag that the waits check, then joins the
 * accepting thread before the connection threads. Helpers for sending, resetting and relaying
 * serve the handlers.
 */
#include "support/peer_listener.h"

#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// The longest single poll, and so about how late a wait notices m_stop.
constexpr int SLICE_MS = 20;

} // namespace

dkPeerListener::dkPeerListener()
{
    m_listenFd = dkListenOnLoopback(&m_port, 128);
}

dkPeerListener::~dkPeerListener()
{
    Stop();
    if (m_listenFd >= 0)
        close(m_listenFd);
}

void dkPeerListener::Start(Handler handler)
{
    // Set before the thread starts, so the connection threads can read it without a lock.
    m_handler = std::move(handler);
    if (m_listenFd >= 0)
        m_acceptThread = std::thread(&dkPeerListener::Accept, this);
}

// The joinable checks make a second call harmless, as when a test stops the listener before its
// destructor does. A handler must return for its join to end.
void dkPeerListener::Stop()
{
    m_stop = true;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // The accepting has ended: no thread is added from here on.
    for (std::thread& connection : m_connections)
        if (connection.joinable())
            connection.join();
}

bool dkPeerListener::Wait(int fd, short events, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_stop) {
        pollfd p{fd, events, 0};
        // A hang-up or error also gives true, whichever events were asked for.
        if (poll(&p, 1, SLICE_MS) > 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return false;
}

void dkPeerListener::Accept()
{
    size_t index = 0;
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, SLICE_MS) <= 0)
            continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_accepted;
        m_connections.emplace_back([this, fd, index] {
            // OpenSSL writes to a socket with write(): a client that has gone would
            // raise SIGPIPE and end the whole test program. Blocked here, the write
            // fails with EPIPE and the signal dies with the thread.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            m_handler(fd, index);
            // The descriptor is closed here after the handler returns, so a handler must not close
            // it itself.
            close(fd);
        });
        ++index;
    }
}

bool dkSendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void dkResetOnClose(int fd)
{
    // This only arms the socket: the reset goes out when the descriptor is closed, and unsent data
    // is dropped.
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void dkRelayBothWays(const dkPeerListener& listener, int client, int target, int idleMs)
{
    bool clientOpen = true;
    bool targetOpen = true;
    char chunk[16384];
    while (clientOpen || targetOpen) {
        // A side that has closed is left out (a negative descriptor), or its hang-up
        // would wake the poll for ever.
        pollfd fds[2] = {{clientOpen ? client : -1, POLLIN, 0}, {targetOpen ? target : -1, POLLIN, 0}};
        // Set anew each round, so idleMs limits the silence between transfers and not the length
        // of the whole relay.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs);
        int ready = 0;
        while (!listener.Stopping() && ready == 0 && std::chrono::steady_clock::now() < deadline)
            ready = poll(fds, 2, 20);
        if (ready <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            const int from = i == 0 ? client : target;
            const int to = i == 0 ? target : client;
            bool& fromOpen = i == 0 ? clientOpen : targetOpen;
            const ssize_t n = recv(from, chunk, sizeof chunk, 0);
            if (n < 0)
                return;
            if (n == 0) {
                fromOpen = false;
                // Passes on the end of one direction only. The other side can still send its
                // remaining bytes back, and the relay ends once both have closed.
                shutdown(to, SHUT_WR);
                continue;
            }
            if (!dkSendAll(to, std::string_view(chunk, static_cast<size_t>(n))))
                return;
        }
    }
}
