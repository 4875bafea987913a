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
    m_handler = std::move(handler);
    if (m_listenFd >= 0)
        m_acceptThread = std::thread(&dkPeerListener::Accept, this);
}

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
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}
