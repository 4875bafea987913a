/*
 * Serve runs once per accepted connection, on that connection's own thread. It reads the version
 * byte and lets ServeSocks4 or ServeSocks5 parse the request, connect the target and answer; then
 * it stores the Request and, when granted, relays. Reads take no more than the current protocol
 * step needs, so what the client sends behind its request is still in the socket for the relay.
 * The records and the count of served connections are guarded by m_mutex, and m_changed wakes
 * those who wait for them.
 */
#include "support/socks_relay_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

constexpr int STEP_MS = 5000;
constexpr int RELAY_IDLE_MS = 60000;

// High byte first, as SOCKS sends ports: 8080 (0x1F90) gives 0x1F 0x90.
std::string PortBytes(uint16_t port)
{
    return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 255)};
}

uint16_t PortOf(const std::string& two)
{
    // Without the casts a byte of 0x80 or more would be negative where char is signed, and 0x1F
    // 0x90 would not come back as 8080.
    return static_cast<uint16_t>((static_cast<unsigned char>(two[0]) << 8) | static_cast<unsigned char>(two[1]));
}

} // namespace

dkSocksRelayPeer::dkSocksRelayPeer(dkSocksRelayScript script) : m_script(std::move(script))
{
    m_listener.Start([this](int fd, size_t index) { Serve(fd, index); });
}

dkSocksRelayPeer::~dkSocksRelayPeer()
{
    m_listener.Stop();
}

std::vector<dkSocksRelayPeer::Request> dkSocksRelayPeer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool dkSocksRelayPeer::WaitForRequests(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // This counts m_served and not the size of m_requests, which may hold empty entries for
    // connections still being served. Connections served before the call count too, as the
    // condition is tested before waiting.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_served >= n; });
}

// Succeeds only with exactly count bytes; a count of 0 succeeds without touching the socket, which
// covers empty user names and method lists. STEP_MS limits each wait for more bytes, not the whole
// read.
bool dkSocksRelayPeer::Read(int fd, size_t count, std::string* out)
{
    out->clear();
    char chunk[512];
    while (out->size() < count && m_listener.Wait(fd, POLLIN, STEP_MS)) {
        const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, count - out->size()), 0);
        if (n <= 0)
            return false;
        out->append(chunk, static_cast<size_t>(n));
    }
    return out->size() == count;
}

// The length is not known beforehand, and bytes taken from beyond the NUL would be lost to the
// next step, so this goes byte by byte. The NUL is consumed but not stored; 1024 bytes without one
// are a failure.
bool dkSocksRelayPeer::ReadUntilNul(int fd, std::string* out)
{
    out->clear();
    std::string byte;
    while (out->size() < 1024 && Read(fd, 1, &byte)) {
        if (byte[0] == '\0')
            return true;
        *out += byte;
    }
    return false;
}

int dkSocksRelayPeer::ConnectTarget(const Request& request)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    const std::string host = request.host == "localhost" ? "127.0.0.1" : request.host;
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    if (host == "127.0.0.1") {
        four->sin_family = AF_INET;
        four->sin_port = htons(request.port);
        inet_pton(AF_INET, "127.0.0.1", &four->sin_addr);
        length = sizeof *four;
    } else if (host == "::1") {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(request.port);
        six->sin6_addr = in6addr_loopback;
        length = sizeof *six;
    } else {
        return -1;
    }
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void dkSocksRelayPeer::Serve(int fd, size_t index)
{
    Request request;
    int target = -1;
    std::string first;
    bool granted = false;
    if (Read(fd, 1, &first)) {
        if (!m_script.foreignAnswer.empty())
            dkSendAll(fd, m_script.foreignAnswer);
        else if (first[0] == 4)
            granted = ServeSocks4(fd, &request, &target);
        else if (first[0] == 5)
            granted = ServeSocks5(fd, &request, &target);
    }
    {
        // The answer has already been sent here, so a client may see it before its record exists;
        // WaitForRequests bridges that gap.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Connections may finish out of order: if index 2 is first, the vector grows to three and
        // entries 0 and 1 keep version 0 until their own threads fill them.
        if (m_requests.size() <= index)
            m_requests.resize(index + 1);
        m_requests[index] = request;
        // Failed and refused connections count as well, so they do not hold up a waiting test.
        ++m_served;
    }
    m_changed.notify_all();
    if (granted)
        dkRelayBothWays(m_listener, fd, target, RELAY_IDLE_MS);
    // The target may be open although nothing was relayed, when sending the grant failed. The
    // listener closes fd, but target is closed here.
    if (target >= 0)
        close(target);
}

bool dkSocksRelayPeer::ServeSocks4(int fd, Request* request, int* target)
{
    request->version = 4;
    std::string head;
    // Serve has consumed the version byte, so head holds CD, then the port at offset 1 and the
    // address at offset 3.
    if (!Read(fd, 7, &head) || !ReadUntilNul(fd, &request->user))
        return false;
    request->port = PortOf(head.substr(1, 2));
    const std::string ip = head.substr(3, 4);
    if (ip.compare(0, 3, std::string(3, '\0')) == 0 && ip[3] != 0) {
        request->nameSent = true;
        if (!ReadUntilNul(fd, &request->host))
            return false;
    } else {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, ip.data(), text, sizeof text);
        request->host = text;
    }
    request->complete = true;
    int code = m_script.refuseWith;
    // A code meant for SOCKS5, such as 5, becomes 91 here.
    if (code != 0 && (code < 91 || code > 93))
        code = 91;
    // Connecting comes before the reply, so that a grant is sent only when there is a target to
    // relay to.
    if (code == 0)
        *target = ConnectTarget(*request);
    if (code == 0 && *target < 0)
        code = 91;
    const std::string reply = std::string(1, '\0') + static_cast<char>(code == 0 ? 90 : code) + PortBytes(0) +
                              std::string(4, '\0');
    return dkSendAll(fd, reply) && code == 0;
}

bool dkSocksRelayPeer::ServeSocks5(int fd, Request* request, int* target)
{
    request->version = 5;
    std::string count, methods;
    if (!Read(fd, 1, &count) || !Read(fd, static_cast<unsigned char>(count[0]), &methods))
        return false;
    // Method 0 is no authentication and 2 is user and password. The client must have offered the
    // one wanted, or it gets 0xFF and the connection ends.
    const char wanted = m_script.user.empty() ? 0 : 2;
    if (methods.find(wanted) == std::string::npos) {
        dkSendAll(fd, std::string("\x05\xFF", 2));
        return false;
    }
    if (!dkSendAll(fd, std::string(1, 5) + wanted))
        return false;
    if (wanted == 2) {
        std::string version, length;
        // The order of the conditions matters: length is used twice, and each time its byte must
        // be read before the field it measures.
        if (!Read(fd, 1, &version) || !Read(fd, 1, &length) ||
            !Read(fd, static_cast<unsigned char>(length[0]), &request->user) || !Read(fd, 1, &length) ||
            !Read(fd, static_cast<unsigned char>(length[0]), &request->password))
            return false;
        const bool accepted = request->user == m_script.user && request->password == m_script.password;
        if (!dkSendAll(fd, std::string{1, static_cast<char>(accepted ? 0 : 1)}) || !accepted)
            return false;
    }
    std::string head, port;
    if (!Read(fd, 4, &head))
        return false;
    // The four bytes are VER, CMD, RSV and ATYP. ATYP 1 is an IPv4 address of 4 bytes, 4 an IPv6
    // address of 16, and 3 a name behind its length byte; the port follows in each case.
    const int type = head[3];
    if (type == 1 || type == 4) {
        std::string ip;
        if (!Read(fd, type == 1 ? 4 : 16, &ip))
            return false;
        char text[INET6_ADDRSTRLEN];
        inet_ntop(type == 1 ? AF_INET : AF_INET6, ip.data(), text, sizeof text);
        request->host = text;
    } else if (type == 3) {
        std::string length;
        if (!Read(fd, 1, &length) || !Read(fd, static_cast<unsigned char>(length[0]), &request->host))
            return false;
        request->nameSent = true;
    } else {
        return false;
    }
    if (!Read(fd, 2, &port))
        return false;
    request->port = PortOf(port);
    request->complete = true;
    int code = m_script.refuseWith;
    if (code == 0)
        *target = ConnectTarget(*request);
    // A loopback target that could not be connected gives 5 (connection refused); other hosts,
    // which ConnectTarget does not try, give 4 (host unreachable).
    if (code == 0 && *target < 0)
        code = request->host == "127.0.0.1" || request->host == "::1" || request->host == "localhost" ? 5 : 4;
    const std::string reply = std::string("\x05", 1) + static_cast<char>(code) + std::string("\x00\x01", 2) +
                              std::string(4, '\0') + PortBytes(0);
    return dkSendAll(fd, reply) && code == 0;
}
