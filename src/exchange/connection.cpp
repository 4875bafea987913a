#include "exchange/connection.h"

#include "app/byte_text.h"
#include "exchange/reply_framing.h"
#include "exchange/request_text.h"

#include <wx/socket.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

dkConnection::dkConnection() : m_address(new wxIPV4address) {}

dkConnection::~dkConnection()
{
    CloseConnection();
}

void dkConnection::CloseConnection()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_connected = false;
}

void dkConnection::BeginOperation()
{
    m_stopRequested = false;
    m_stopped = false;
    m_lastHookMs = NowMs();
}

// Waits until the socket is ready for events or the time-out passes. The hook is
// asked between slices of the wait, and every WAIT_SLICE_MS even while data keeps
// arriving, so the window stays alive however the peer behaves.
dkConnection::WaitEnd dkConnection::WaitFor(short events)
{
    const long long deadline = NowMs() + static_cast<long long>(m_timeout) * 1000;
    for (;;) {
        long long now = NowMs();
        if (m_waitHook && now - m_lastHookMs >= WAIT_SLICE_MS) {
            m_lastHookMs = now;
            m_waitHook();
            now = NowMs();
        }
        if (m_stopRequested) {
            m_stopped = true;
            return WaitEnd::Stopped;
        }
        long long left = std::max(0LL, deadline - now);
        if (m_waitHook)
            left = std::min<long long>(left, WAIT_SLICE_MS);
        pollfd ready{m_fd, events, 0};
        const int n = poll(&ready, 1, static_cast<int>(left));
        if (n > 0)
            return WaitEnd::Ready;
        if (n < 0 && errno != EINTR)
            return WaitEnd::Failed;
        if (n == 0 && NowMs() >= deadline)
            return WaitEnd::TimedOut;
    }
}

bool dkConnection::Connect(const wxString& host, uint16_t port, uint16_t timeoutSeconds)
{
    BeginOperation();
    m_peerName.clear();
    m_timeout = timeoutSeconds;
    // A second connect replaces the open connection.
    CloseConnection();
    m_address->Service(port);
    m_host = host;
    m_hasAddress = true;
    if (!ResolveHost())
        return false;
    m_peerName = m_address->Hostname();
    return OpenConnection();
}

bool dkConnection::ResolveHost()
{
    // A name that does not resolve leaves the address object holding the previous
    // host, so its result decides whether there is anything to connect to at all.
    // The toolkit refuses an empty name with an assertion: it is not even tried.
    m_resolved = !m_host.empty() && m_address->Hostname(m_host);
    return m_resolved;
}

// Connects without blocking, so the wait hook keeps the window alive and a stop can
// end a connect that the peer never answers.
bool dkConnection::OpenConnection()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_address->Service());
    if (inet_pton(AF_INET, m_address->IPAddress().utf8_str().data(), &addr.sin_addr) != 1)
        return false;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        m_connected = true;
        return true;
    }
    if (errno != EINPROGRESS || WaitFor(POLLOUT) != WaitEnd::Ready) {
        CloseConnection();
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        CloseConnection();
        return false;
    }
    m_connected = true;
    return true;
}

bool dkConnection::Reconnect()
{
    if (!m_hasAddress || m_connected)
        return false;
    if (!m_resolved && !ResolveHost())
        return false;
    return OpenConnection();
}

std::string dkConnection::BuildProxyRequest(int bodyLength, const char* path, const char* host, uint16_t keepAlive)
{
    return dkBuildProxyHead(static_cast<size_t>(bodyLength < 0 ? 0 : bodyLength), path ? path : "",
                            host ? host : "", keepAlive);
}

std::string dkConnection::BuildSoapRequest(int bodyLength, const char* path, const char* host) const
{
    return dkBuildSoapHead(static_cast<size_t>(bodyLength < 0 ? 0 : bodyLength), path ? path : "",
                           host ? host : "", dkTextToBytes(m_soapAction));
}

// Writes all of text, waiting at most the time-out each time the peer takes no more.
bool dkConnection::WriteAll(const std::string& text)
{
    m_writeError = 0;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLOUT) == WaitEnd::Ready)
            continue;
        m_writeError = n < 0 ? errno : 0;
        return false;
    }
    return true;
}

// Reads until REPLY_LIMIT bytes, the peer's close, a complete HTTP response, an error,
// a stop, or a wait for data that outlasts the time-out.
std::string dkConnection::ReadReply()
{
    std::string reply;
    char chunk[REPLY_LIMIT];
    while (reply.size() < static_cast<size_t>(REPLY_LIMIT)) {
        if (WaitFor(POLLIN) != WaitEnd::Ready)
            break;
        const ssize_t n = recv(m_fd, chunk, REPLY_LIMIT - reply.size(), 0);
        if (n > 0) {
            reply.append(chunk, static_cast<size_t>(n));
            if (dkReplyIsComplete(reply.data(), reply.size()))
                break;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        break;
    }
    return reply;
}

int dkConnection::Send(const char* path, const char* host, const char* body, uint16_t keepAlive)
{
    BeginOperation();
    if (!m_hasAddress)
        return 0;
    keepAlive = dkNormaliseKeepAlive(keepAlive);
    if (!m_connected && !Reconnect())
        return 0;
    m_keepAlive = keepAlive;

    const std::string text = dkComposeRequest(m_mode, path ? path : "", host ? host : "", body ? body : "",
                                              keepAlive, dkTextToBytes(m_soapAction));
    const bool written = WriteAll(text);
    if (m_observer)
        m_observer->OnRequestSent(text.c_str());
    // A peer may answer at once and then reset or close before the whole request is
    // written: what it sent is still its reply. Other failures end the Send, and the
    // half-written connection is closed so the next Send starts on a fresh one.
    const bool peerEnded = m_writeError == ECONNRESET || m_writeError == EPIPE || m_writeError == ECONNABORTED;
    if (!written && (m_stopped || !peerEnded)) {
        CloseConnection();
        return 0;
    }

    const std::string reply = ReadReply();
    if (m_observer)
        m_observer->OnResponseReceived(reply.c_str());
    CloseConnection();
    return static_cast<int>(reply.size());
}

wxString ResolveHostName(const wxString& host, uint16_t port)
{
    wxIPV4address address;
    address.Service(port);
    if (host.empty() || !address.Hostname(host))
        return wxString();
    return address.Hostname();
}

wxString ResolveAddress(const wxString& host, uint16_t port)
{
    wxIPV4address address;
    address.Service(port);
    if (!host.empty())
        address.Hostname(host);
    return address.IPAddress();
}
