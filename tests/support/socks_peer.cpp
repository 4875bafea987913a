/*
 * Each accepted connection runs Serve on a thread of its own, where the first byte decides between
 * closing, refusing in words, the SOCKS4 exchange and the fixed SOCKS5 refusal. Input gathers in
 * one string through ReadMore until the message at hand is complete, because a read may end
 * anywhere within it. A request or greeting is recorded under m_mutex before it is answered, so a
 * client that has its reply already finds its entry; a tunnel's bytes join that entry later.
 */
#include "support/socks_peer.h"

#include "support/loopback_peer.h"

#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int WAIT_MS = 5000;

// Where a SOCKS4 request ends: VN CD DSTPORT DSTIP USERID NUL, and for SOCKS4a
// (DSTIP 0.0.0.x, x not 0) the name and its NUL; 0 while it is incomplete.
size_t Socks4RequestSize(const std::string& bytes)
{
    // USERID starts at offset 8, and the address bytes 4 to 7 may be read only once they are
    // there.
    if (bytes.size() < 8)
        return 0;
    const size_t userEnd = bytes.find('\0', 8);
    if (userEnd == std::string::npos)
        return 0;
    const bool named = bytes[4] == 0 && bytes[5] == 0 && bytes[6] == 0 && bytes[7] != 0;
    if (!named)
        return userEnd + 1;
    const size_t nameEnd = bytes.find('\0', userEnd + 1);
    return nameEnd == std::string::npos ? 0 : nameEnd + 1;
}

} // namespace

dkSocksPeer::dkSocksPeer(dkSocksPeerScript script) : m_script(std::move(script))
{
    m_listener.Start([this](int fd, size_t) { Serve(fd); });
}

dkSocksPeer::~dkSocksPeer()
{
    m_listener.Stop();
}

std::vector<dkSocksPeer::Connection> dkSocksPeer::Connections()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool dkSocksPeer::ReadMore(int fd, std::string* received)
{
    // A hang-up also makes Wait return true; once no bytes are left, recv then gives 0 or an error
    // and the caller gives up.
    if (!m_listener.Wait(fd, POLLIN, WAIT_MS))
        return false;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    received->append(chunk, static_cast<size_t>(n));
    return true;
}

void dkSocksPeer::Serve(int fd)
{
    std::string received;
    if (!ReadMore(fd, &received))
        return;
    const char version = m_script.kind == dkSocksPeerKind::Socks4 ? 4 : 5;
    if (received[0] != version) {
        // The length is passed because the literal starts with a NUL, which would otherwise end
        // the string at once.
        if (m_script.kind == dkSocksPeerKind::Socks4 && m_script.refusesOtherVersions)
            dkSendAll(fd, std::string("\0\x5b\0\0\0\0\0\0", 8));
        return;
    }
    if (m_script.kind == dkSocksPeerKind::Socks4) {
        ServeSocks4(fd, std::move(received));
        return;
    }
    // VER NMETHODS METHODS...
    while (received.size() < 2 || received.size() < 2u + static_cast<unsigned char>(received[1]))
        if (!ReadMore(fd, &received))
            return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back({received, {}});
    }
    dkSendAll(fd, std::string("\x05\xff", 2));
}

void dkSocksPeer::ServeSocks4(int fd, std::string received)
{
    size_t size = 0;
    while ((size = Socks4RequestSize(received)) == 0)
        if (!ReadMore(fd, &received))
            return;
    size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An index is kept rather than a reference, since other connections may push meanwhile and
        // move the elements.
        index = m_connections.size();
        m_connections.push_back({received.substr(0, size), {}});
    }
    std::string answer(8, '\0');
    answer[1] = static_cast<char>(m_script.socks4Code);
    answer.replace(2, 2, received, 2, 2); // DSTPORT and DSTIP echoed back
    answer.replace(4, 4, received, 4, 4);
    if (!dkSendAll(fd, answer) || m_script.socks4Code != 90)
        return;
    // Bytes that came in the same read behind the request already belong to the tunnel.
    std::string tunnel = received.substr(size);
    // Leaving by break still records what came so far, but an incomplete request gets no reply.
    while (!dkRequestComplete(tunnel))
        if (!ReadMore(fd, &tunnel))
            break;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections[index].tunnel = tunnel;
    }
    if (dkRequestComplete(tunnel))
        dkSendAll(fd, m_script.reply);
}
