/*
 * Runs a scripted TCP peer that serves one connection at a time on its own thread, and holds
 * loopback socket helpers. Serve accepts and passes the socket to HandleClient, which collects
 * bytes until dkRequestComplete is satisfied, waits, replies, and returns or keeps the connection
 * open. The recorded requests and the count behind WaitForRequests are shared with the owner's
 * thread under one mutex, and a condition variable announces changes of the count. Waits for input
 * are short polls, so that the stop flag is noticed soon.
 */
#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Also true for a hang-up or an error, which the recv or accept that follows then reports; false
// on a timeout or a failed poll.
bool WaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

} // namespace

bool dkRequestComplete(const std::string& buffer)
{
    // The earlier of the two empty lines ends the head, so one inside the body does not matter.
    // npos is the largest value, so the comparison below also holds when there is no LF LF at all.
    const size_t lfEnd = buffer.find("\n\n");
    const size_t crlfEnd = buffer.find("\r\n\r\n");
    const bool crlf = crlfEnd != std::string::npos && crlfEnd < lfEnd;
    const size_t headEnd = crlf ? crlfEnd : lfEnd;
    if (headEnd == std::string::npos)
        return false;
    std::string head = buffer.substr(0, headEnd);
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line feed keeps a longer header name with the same ending from matching.
    const size_t at = head.find("\ncontent-length:");
    // Without a length there is no body: the request ends with its head.
    if (at == std::string::npos)
        return true;
    // 16 is the length of the text searched for; strtoul skips the blank after it. With the head
    // ending at 40 and a length of 5, either form needs 49 bytes: 40 + 4 + 5 or 40 + 2 + 5 + 2.
    const size_t length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    // The program's LF form ends in two more line feeds after the body; a request in
    // CR LF ends with its body.
    return buffer.size() >= headEnd + (crlf ? 4 + length : 2 + length + 2);
}

dkLoopbackPeer::dkLoopbackPeer(dkPeerScript script) : m_script(std::move(script))
{
    // The port goes in as the one wanted and comes back as the one in use.
    m_port = m_script.port;
    m_listenFd = dkListenOnLoopback(&m_port);
    if (m_listenFd >= 0)
        m_thread = std::thread(&dkLoopbackPeer::Serve, this);
}

dkLoopbackPeer::~dkLoopbackPeer()
{
    // The listener may be closed only after the join, since Serve polls it until then.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        close(m_listenFd);
}

std::string dkLoopbackPeer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> dkLoopbackPeer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int dkLoopbackPeer::Connections()
{
    // Counts accepted connections, complete or not, because HandleClient adds an entry before it
    // reads anything.
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

bool dkLoopbackPeer::WaitForRequests(int n, int timeoutMs)
{
    // Returns at once when the count is already reached and false when the time runs out. A
    // connection whose reading ended early, by a close or the 5 s limit, is counted as well.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_complete >= n; });
}

void dkLoopbackPeer::Serve()
{
    while (!m_stop) {
        if (!WaitReadable(m_listenFd, 50))
            continue;
        const int fd = accept(m_listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Later clients wait in the listen queue until this returns, also while a connection is
        // kept open after its reply.
        HandleClient(fd);
        close(fd);
    }
}

void dkLoopbackPeer::HandleClient(int fd)
{
    size_t index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.emplace_back();
        // Entries are only appended, so the index stays valid; a reference would not, as the
        // vector may move its contents when it grows.
        index = m_requests.size() - 1;
    }
    std::string buffer;
    // Read until the request is complete, the client closes, or 5 s pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_stop && !dkRequestComplete(buffer) && std::chrono::steady_clock::now() < deadline) {
        if (!WaitReadable(fd, 20))
            continue;
        char chunk[8192];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored after each chunk, so Requests can show a request that is still incomplete.
        m_requests[index] = buffer;
    }
    {
        // Changed under the lock so that a waiter cannot miss it between its check and its sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_complete;
    }
    m_changed.notify_all();

    // Waits in steps of 5 ms rather than one long sleep, so that a long delay does not hold up the
    // destructor.
    const auto replyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_script.delayBeforeReplyMs);
    while (!m_stop && std::chrono::steady_clock::now() < replyAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    size_t sent = 0;
    while (!m_stop && sent < m_script.reply.size()) {
        const ssize_t n = send(fd, m_script.reply.data() + sent, m_script.reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    if (m_script.closeAfterReply)
        return;
    // Keep the connection open until the client closes it or the peer stops.
    while (!m_stop) {
        if (!WaitReadable(fd, 20))
            continue;
        // The bytes are thrown away; reading serves only to notice the client's close.
        char chunk[1024];
        if (recv(fd, chunk, sizeof chunk, 0) <= 0)
            break;
    }
}

// On success the caller owns the descriptor. On failure *port keeps its old value.
int dkListenOnLoopback(uint16_t* port, int backlog)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a fixed port be bound again while earlier connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(*port);
    socklen_t len = sizeof addr;
    // getsockname tells which port the system picked when 0 was asked for.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

int dkConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Lets the system pick a port by listening on it, then gives it back. The result is 0 if that
// failed, and nothing reserves the port after the return.
uint16_t dkUnusedLoopbackPort()
{
    uint16_t port = 0;
    const int fd = dkListenOnLoopback(&port);
    if (fd >= 0)
        close(fd);
    return port;
}

dkFullListener::dkFullListener()
{
    m_listenFd = dkListenOnLoopback(&m_port, 0);
    if (m_listenFd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_port);
    // The system completes this connection without an accept, so the blocking connect returns. On
    // Linux it takes the only place that a backlog of 0 leaves.
    m_queuedFd = socket(AF_INET, SOCK_STREAM, 0);
    if (m_queuedFd >= 0)
        connect(m_queuedFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

dkFullListener::~dkFullListener()
{
    if (m_queuedFd >= 0)
        close(m_queuedFd);
    if (m_listenFd >= 0)
        close(m_listenFd);
}

std::string dkFullListener::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}
