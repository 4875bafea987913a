/*
 * Answers CONNECT requests on a loopback listener, with a fixed reply or with a tunnel to a local
 * port. Serve handles one connection: it gathers bytes until the request head is complete, records
 * the head, wakes waiting tests and then acts on m_fault. Only the tunnel case reads the target,
 * connects to it and passes both sockets to Relay. m_mutex guards the recorded heads and their
 * count, which the handlers share with the test.
 */
#include "support/connect_peer.h"

#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

constexpr int STEP_MS = 5000;
constexpr int RELAY_IDLE_MS = 60000; // a relay ends earlier when either side closes or the peer stops
constexpr size_t HEAD_LIMIT = 8192;

// Where the request head ends (past its empty line), or npos.
size_t HeadEnd(const std::string& bytes)
{
    const size_t crlf = bytes.find("\r\n\r\n");
    const size_t lf = bytes.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos)
        return std::string::npos;
    // Both line-end styles count, and the earlier one wins: in "A\r\n\r\nx\n\n" crlf is 1 and lf
    // is 6, so the head ends at 1 + 4 = 5, just before the x.
    if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf))
        return crlf + 4;
    return lf + 2;
}

// The port of "CONNECT host:port HTTP/1.1" when host is a loopback name; 0 otherwise.
uint16_t LoopbackTarget(const std::string& head)
{
    const std::string method = "CONNECT ";
    if (head.compare(0, method.size(), method) != 0)
        return 0;
    const size_t end = head.find(' ', method.size());
    if (end == std::string::npos)
        return 0;
    const std::string target = head.substr(method.size(), end - method.size());
    // The last colon marks the port, which leaves those inside an IPv6 host alone: in [::1]:8080
    // it is the one at position 5.
    const size_t colon = target.rfind(':');
    if (colon == std::string::npos)
        return 0;
    const std::string host = target.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]")
        return 0;
    char* rest = nullptr;
    const unsigned long port = std::strtoul(target.c_str() + colon + 1, &rest, 10);
    // Text behind the digits, as in 80x, leaves rest on the x and is refused; an empty port gives
    // 0. The upper bound matters before the cast, which would turn 65536 into 0.
    if (*rest != '\0' || port == 0 || port > 65535)
        return 0;
    return static_cast<uint16_t>(port);
}

std::string WithBody(const std::string& head, const std::string& body)
{
    return head + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace

const char* const dkConnectPeer::ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";
// The Content-Length has to match the body: 19 characters and CR LF make 21.
const char* const dkConnectPeer::FORBIDDEN =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n\r\nno tunnel for you!!\r\n";
const char* const dkConnectPeer::AUTH_REQUIRED = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                                 "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                                                 "Content-Length: 0\r\n\r\n";

dkConnectPeer::dkConnectPeer(dkConnectFault fault) : m_fault(fault)
{
    m_listener.Start([this](int fd, size_t index) { Serve(fd, index); });
}

dkConnectPeer::~dkConnectPeer()
{
    m_listener.Stop();
}

std::string dkConnectPeer::Address() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

std::vector<std::string> dkConnectPeer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool dkConnectPeer::WaitForRequests(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before the first wait too, so heads that arrived earlier count at
    // once. The result is false when the time runs out.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_heads >= n; });
}

void dkConnectPeer::Serve(int fd, size_t index)
{
    std::string bytes;
    size_t headEnd = std::string::npos;
    char chunk[4096];
    // The size is tested before each read, so bytes can grow past the limit by up to one chunk.
    while (headEnd == std::string::npos && bytes.size() < HEAD_LIMIT && m_listener.Wait(fd, POLLIN, STEP_MS)) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(n));
        headEnd = HeadEnd(bytes);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Connections can deliver their heads out of order. If index 2 comes first, the list grows
        // to 3 and the slots 0 and 1 stay empty until theirs arrive.
        if (m_requests.size() <= index)
            m_requests.resize(index + 1);
        // With headEnd at npos this takes everything received, so a head that broke off is
        // recorded as well.
        m_requests[index] = bytes.substr(0, headEnd);
        ++m_heads;
    }
    m_changed.notify_all();
    if (headEnd == std::string::npos)
        return;

    switch (m_fault) {
    case dkConnectFault::Forbidden:
        dkSendAll(fd, FORBIDDEN);
        return;
    case dkConnectFault::AuthRequired:
        dkSendAll(fd, AUTH_REQUIRED);
        return;
    case dkConnectFault::CloseAfterOk:
        dkSendAll(fd, ESTABLISHED);
        return;
    case dkConnectFault::Tunnel:
        break;
    }
    const uint16_t port = LoopbackTarget(bytes.substr(0, headEnd));
    if (port == 0) {
        dkSendAll(fd, WithBody("HTTP/1.1 403 Forbidden\r\n", "this proxy tunnels to loopback addresses only\r\n"));
        return;
    }
    const int target = dkConnectLoopback(port);
    if (target < 0) {
        dkSendAll(fd, WithBody("HTTP/1.1 502 Bad Gateway\r\n", "nothing listens on that port\r\n"));
        return;
    }
    // The 200 goes out first, so that nothing from the target can reach the client ahead of it.
    // The view copies nothing and relies on bytes staying unchanged during the call.
    if (dkSendAll(fd, ESTABLISHED) && dkSendAll(target, std::string_view(bytes).substr(headEnd)))
        Relay(fd, target);
    close(target);
}

void dkConnectPeer::Relay(int client, int target)
{
    dkRelayBothWays(m_listener, client, target, RELAY_IDLE_MS);
}
