/*
 * Serves many loopback connections from one thread, which polls the listener and its clients and
 * applies the scripted behaviour to each. A client first collects its request; once that is
 * complete, nextSend decides when the script acts on it. The owner's thread reads the counters as
 * atomics and the recorded requests under the mutex. dkDeafListener needs no thread, as it just
 * leaves its connections unaccepted. The descriptor count is taken from /proc.
 */
#include "support/fault_peer.h"

#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

// nextSend has a meaning only once complete is true; the largest time point then says that nothing
// more is to be sent.
struct Client
{
    std::string request;
    bool complete = false;
    bool laterSent = false;
    size_t trickled = 0;
    Clock::time_point nextSend{};
};

// rfind at position 0 tests only the start of the text. A CONNECT ends at its CR LF empty line,
// whatever Content-Length it may carry.
bool RequestComplete(const std::string& request)
{
    if (request.rfind("CONNECT ", 0) == 0)
        return request.find("\r\n\r\n") != std::string::npos;
    return dkRequestComplete(request);
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of SIGPIPE; the rest is then dropped.
void SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

// The empty laterReply makes Answer send a single part. The values must follow the order of
// dkFaultScript's fields.
dkFaultPeer::dkFaultPeer(dkFaultKind kind, std::string reply, bool closeAfterReply, int replyDelayMs, int trickleMs)
    : dkFaultPeer(dkFaultScript{kind, std::move(reply), closeAfterReply, replyDelayMs, trickleMs, {}, 0})
{
}

dkFaultPeer::dkFaultPeer(dkFaultScript script) : m_script(std::move(script))
{
    // The long queue lets many clients connect at once before the loop gets to accept them.
    m_listenFd = dkListenOnLoopback(&m_port, 1024);
    if (m_listenFd >= 0)
        m_thread = std::thread(&dkFaultPeer::Serve, this);
}

dkFaultPeer::~dkFaultPeer()
{
    // The thread closes the remaining client connections itself on its way out; the listener is
    // closed only after the join.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        close(m_listenFd);
}

std::vector<std::string> dkFaultPeer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void dkFaultPeer::Serve()
{
    std::map<int, Client> clients;
    // Erasing the entry leaves references to it dangling, so a client must not be touched after
    // drop or reset.
    auto drop = [&](int fd) {
        close(fd);
        clients.erase(fd);
        --m_open;
    };
    auto reset = [&](int fd) {
        // Lingering for zero seconds makes close send a reset instead of the usual orderly end.
        const linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        drop(fd);
    };
    while (!m_stop) {
        // Rebuilt each round with the listener at index 0. A client accepted in this round is not
        // in it and is first read in the next one.
        std::vector<pollfd> fds{{m_listenFd, POLLIN, 0}};
        for (const auto& entry : clients)
            fds.push_back({entry.first, POLLIN, 0});
        poll(fds.data(), fds.size(), 10);
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ++m_accepted;
                ++m_open;
                clients[fd];
                if (m_script.kind == dkFaultKind::AnswerAtOnceThenReset) {
                    SendAll(fd, m_script.reply);
                    reset(fd);
                }
            }
        }
        const auto now = Clock::now();
        for (size_t i = 1; i < fds.size(); ++i) {
            const int fd = fds[i].fd;
            Client& client = clients[fd];
            // A hang-up or error goes through recv as well, which reports it as 0 or less and so
            // leads to drop.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[8192];
                const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    drop(fd);
                    continue;
                }
                client.request.append(chunk, static_cast<size_t>(n));
                // A request is recorded once. Later bytes are still read, as that is how the
                // client's closing is noticed.
                if (!client.complete && RequestComplete(client.request)) {
                    client.complete = true;
                    client.nextSend = now + std::chrono::milliseconds(m_script.replyDelayMs);
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(client.request);
                }
            }
            // The reply delay holds for Trickle, Reset and Close as well as for Answer. With a
            // delay of 0 the script acts in the same pass that completed the request.
            if (!client.complete || now < client.nextSend)
                continue;
            switch (m_script.kind) {
            case dkFaultKind::Answer:
                if (client.nextSend == Clock::time_point::max())
                    break;
                // First of two parts: with laterMs 300 the reply goes now, and the first pass at
                // least 300 ms later sends laterReply. closeAfterReply is looked at only after the
                // last part, as the connection is needed until then.
                if (!m_script.laterReply.empty() && !client.laterSent) {
                    SendAll(fd, m_script.reply);
                    client.laterSent = true;
                    client.nextSend = now + std::chrono::milliseconds(m_script.laterMs);
                    break;
                }
                SendAll(fd, client.laterSent ? m_script.laterReply : m_script.reply);
                // Must come before drop, which erases the client.
                client.nextSend = Clock::time_point::max();
                if (m_script.closeAfterReply)
                    drop(fd);
                break;
            case dkFaultKind::Trickle:
                if (m_script.reply.empty()) {
                    SendAll(fd, "x");
                } else if (client.trickled < m_script.reply.size()) {
                    // With "abc" and trickleMs 1000 the bytes go at about 0, 1000 and 2000 ms; at
                    // 3000 ms sending ends and the connection stays open.
                    SendAll(fd, m_script.reply.substr(client.trickled++, 1));
                } else {
                    client.nextSend = Clock::time_point::max();
                    break;
                }
                client.nextSend = now + std::chrono::milliseconds(m_script.trickleMs);
                break;
            case dkFaultKind::Reset:
                reset(fd);
                break;
            case dkFaultKind::Close:
                drop(fd);
                break;
            case dkFaultKind::Silent:
            case dkFaultKind::AnswerAtOnceThenReset:
                break;
            }
        }
    }
    for (const auto& entry : clients)
        close(entry.first);
}

dkDeafListener::dkDeafListener()
{
    // On Linux a queue of length 0 still holds one connection, so it takes a filler to make it
    // full.
    m_listenFd = dkListenOnLoopback(&m_port, 0);
    if (m_listenFd < 0)
        return;
    // Connections that are never accepted fill the queue; later ones get no answer.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_port);
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise wait here.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        m_fillers.push_back(fd);
    }
    // Gives the kernel time to settle the fillers before anyone else connects.
    usleep(50 * 1000);
}

dkDeafListener::~dkDeafListener()
{
    for (int fd : m_fillers)
        close(fd);
    if (m_listenFd >= 0)
        close(m_listenFd);
}

int dkOpenDescriptorCount()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    // Skips "." and "..". With 0, 1 and 2 open the listing shows four entries, its own included,
    // and the result is 3.
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1; // the directory's own descriptor
}
