/*
 * Serves a canned reply over plain TCP from one background thread, and supplies the parser that
 * decides when a request is whole. The thread accepts a client, gathers bytes until the parser
 * returns a non-zero length, stores them if recording is on, sends the reply and closes; further
 * clients wait in the listen backlog meanwhile. The flags and the count are atomics and the stored
 * request has a mutex, because callers reach them from other threads.
 */
#include "bench_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

std::string dkBenchReply(size_t size)
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: ";
    // The length field's own digits count towards the head; two passes settle it.
    size_t body = size > head.size() + 8 ? size - head.size() - 8 : 0;
    // For size 1000 the head takes 78 bytes: the first guess of 914 becomes 915 once its three
    // digits and the closing four bytes are counted, and 78 + 3 + 4 + 915 is 1000.
    for (int pass = 0; pass < 2; ++pass) {
        const size_t used = head.size() + std::to_string(body).size() + 4;
        body = size > used ? size - used : 0;
    }
    std::string reply = head + std::to_string(body) + "\r\n\r\n";
    reply.append(body, 'x');
    return reply;
}

size_t dkBenchRequestLength(const std::string& buffer)
{
    size_t headEnd = buffer.find("\r\n\r\n");
    size_t separator = 4;
    size_t trailer = 0;
    const size_t lf = buffer.find("\n\n");
    // The earlier blank line decides the form, so an LF LF inside the body of a CR LF request does
    // not switch it.
    if (lf != std::string::npos && (headEnd == std::string::npos || lf < headEnd)) {
        headEnd = lf;
        separator = 2;
        trailer = 2; // the program closes its body with LF LF
    }
    if (headEnd == std::string::npos)
        return 0;
    size_t length = 0;
    for (size_t at = 0; at < headEnd;) {
        size_t end = buffer.find('\n', at);
        if (end == std::string::npos || end > headEnd)
            end = headEnd;
        static const char key[] = "content-length:";
        // Without this header the body counts as empty; if it is repeated, the last one wins.
        if (end - at > sizeof key - 1 && strncasecmp(buffer.c_str() + at, key, sizeof key - 1) == 0)
            length = std::strtoul(buffer.c_str() + at + sizeof key - 1, nullptr, 10);
        at = end + 1;
    }
    // With LF ends, a 33-byte head and a length of 5 need 33 + 2 + 5 + 2 = 42 bytes.
    const size_t total = headEnd + separator + length + trailer;
    return buffer.size() >= total ? total : 0;
}

dkBenchPeer::dkBenchPeer(std::string reply) : m_reply(std::move(reply))
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_listenFd = fd;
    // The thread starts last because Serve reads the descriptor without a lock; after an early
    // return there is no thread and Listening() is false.
    m_thread = std::thread(&dkBenchPeer::Serve, this);
}

dkBenchPeer::~dkBenchPeer()
{
    // The join comes before the close, since Serve uses the listening descriptor until it returns.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        close(m_listenFd);
}

std::string dkBenchPeer::LastRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

void dkBenchPeer::Serve()
{
    pollfd p{m_listenFd, POLLIN, 0};
    while (!m_stop) {
        // The poll only bounds how long a stop request waits; a connection wakes it at once.
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept(m_listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        HandleClient(fd);
        close(fd);
        ++m_served;
    }
}

void dkBenchPeer::HandleClient(int fd)
{
    std::string buffer;
    char chunk[65536];
    size_t complete = 0;
    while (!m_stop && complete == 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, static_cast<size_t>(n));
        complete = dkBenchRequestLength(buffer);
    }
    // Stored before the reply goes out, so a client that has its reply finds its own request in
    // LastRequest().
    if (m_record) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = buffer;
    }
    size_t sent = 0;
    while (!m_stop && sent < m_reply.size()) {
        // A send may take only part of the reply, and MSG_NOSIGNAL turns a vanished client into an
        // error return instead of a SIGPIPE.
        const ssize_t n = send(fd, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}
