#include "exchange/connection.h"

#include "base/byte_text.h"
#include "wire/reply_framing.h"
#include "wire/request_text.h"
#include "wire/socks.h"
#include "wire/tls_summary.h"
#include "wire/tunnel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>

namespace {

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

socklen_t AddressLength(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool IsLoopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family != AF_INET6)
        return false;
    const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127);
}

// The first name the hosts file gives the address, "" when it names it nowhere.
std::string NameFromHostsFile(const sockaddr_storage& address)
{
    std::ifstream hosts("/etc/hosts");
    const std::string wanted = dkAddressNumbers(address);
    std::string line;
    while (std::getline(hosts, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string numbers, name;
        if (!(fields >> numbers >> name))
            continue;
        // Only a literal is read: a name there must not start a lookup of its own.
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* literal = nullptr;
        if (getaddrinfo(numbers.c_str(), nullptr, &hints, &literal) != 0)
            continue;
        sockaddr_storage parsed{};
        std::memcpy(&parsed, literal->ai_addr, std::min<size_t>(literal->ai_addrlen, sizeof parsed));
        freeaddrinfo(literal);
        if (dkAddressNumbers(parsed) == wanted)
            return name;
    }
    return std::string();
}

const char* SocksKindName(dkProxyKind kind)
{
    switch (kind) {
    case dkProxyKind::Socks4: return "SOCKS4";
    case dkProxyKind::Socks4a: return "SOCKS4a";
    case dkProxyKind::Socks5: return "SOCKS5";
    case dkProxyKind::Socks5h: return "SOCKS5h";
    case dkProxyKind::Http: break;
    }
    return "HTTP";
}

} // namespace

dkConnection::dkConnection() = default;

dkConnection::~dkConnection()
{
    EndTls();
    CloseConnection();
    SSL_CTX_free(m_tlsContext);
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
    dkProxyAddress proxy;
    proxy.host = dkTextToBytes(host);
    proxy.port = port;
    return Connect(proxy, timeoutSeconds);
}

bool dkConnection::Connect(const dkProxyAddress& proxy, uint16_t timeoutSeconds)
{
    BeginOperation();
    m_peerName.clear();
    m_timeout = timeoutSeconds;
    // A second connect replaces the open connection.
    CloseConnection();
    m_proxy = proxy;
    m_hasAddress = true;
    if (!ResolveHost())
        return false;
    const bool ok = OpenConnection();
    // The name of the address connected to; after a failure, of the first one tried.
    m_peerName = dkBytesToText(dkAddressName(m_addresses[ok ? m_connectedIndex : 0]));
    return ok;
}

bool dkConnection::ResolveHost()
{
    m_addresses = m_proxy.host.empty() ? std::vector<sockaddr_storage>() : dkLookUpHost(m_proxy.host, m_proxy.port);
    m_resolved = !m_addresses.empty();
    return m_resolved;
}

// Tries the addresses in the order the lookup gave them. An address that refuses
// at once gives way to the next; a time-out or a stop ends the connect.
bool dkConnection::OpenConnection()
{
    for (size_t i = 0; i < m_addresses.size(); ++i) {
        const WaitEnd end = ConnectTo(m_addresses[i]);
        if (end == WaitEnd::Ready) {
            m_connectedIndex = i;
            return true;
        }
        if (end != WaitEnd::Failed)
            return false;
    }
    return false;
}

// Connects without blocking, so the wait hook keeps the window alive and a stop can
// end a connect that the peer never answers.
dkConnection::WaitEnd dkConnection::ConnectTo(const sockaddr_storage& address)
{
    m_fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return WaitEnd::Failed;
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), AddressLength(address)) == 0) {
        m_connected = true;
        return WaitEnd::Ready;
    }
    if (errno != EINPROGRESS) {
        CloseConnection();
        return WaitEnd::Failed;
    }
    const WaitEnd end = WaitFor(POLLOUT);
    if (end != WaitEnd::Ready) {
        CloseConnection();
        return end;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A reset (not a refusal) means the connection was made and the peer has ended it
    // already, perhaps after answering at once: the socket is kept, so that a Send
    // reads what the peer sent.
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || (error != 0 && error != ECONNRESET)) {
        CloseConnection();
        return WaitEnd::Failed;
    }
    m_connected = true;
    return WaitEnd::Ready;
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
// a stop, or a wait for data that outlasts the time-out; inside TLS once a handshake
// has made m_ssl, by the same rules.
std::string dkConnection::ReadReply()
{
    std::string reply = std::move(m_replyStart);
    m_replyStart.clear();
    reply.resize(std::min(reply.size(), static_cast<size_t>(REPLY_LIMIT)));
    if (!reply.empty() && dkReplyIsComplete(reply.data(), reply.size()))
        return reply;
    char chunk[REPLY_LIMIT];
    while (reply.size() < static_cast<size_t>(REPLY_LIMIT)) {
        const size_t room = REPLY_LIMIT - reply.size();
        const ssize_t n = m_ssl ? ReadTlsSome(chunk, room) : ReadSome(chunk, room);
        if (n < 0)
            break;
        reply.append(chunk, static_cast<size_t>(n));
        if (n > 0 && dkReplyIsComplete(reply.data(), reply.size()))
            break;
    }
    return reply;
}

// Waits for the peer's next bytes and reads them: their number, 0 to look again, -1
// when the reply has ended (close, error, stop, time-out).
ssize_t dkConnection::ReadSome(char* buffer, size_t size)
{
    m_lastWait = WaitFor(POLLIN);
    if (m_lastWait != WaitEnd::Ready)
        return -1;
    const ssize_t n = recv(m_fd, buffer, size, 0);
    if (n > 0)
        return n;
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

int dkConnection::Send(const char* path, const char* host, const char* body, uint16_t keepAlive)
{
    BeginOperation();
    m_failure.clear();
    m_replyStart.clear();
    if (!m_hasAddress)
        return 0;
    keepAlive = dkNormaliseKeepAlive(keepAlive);
    const std::string hostField = host ? host : "";
    const bool https = dkHostFieldIsHttps(hostField);
    const bool socks = m_proxy.kind != dkProxyKind::Http;
    dkOrigin target;
    if (https && !dkParseHostField(hostField, &target)) {
        m_failure = "The Host field is not https://host[:port]: " + dkPrintableUtf8(hostField);
        return 0;
    }
    if (socks && !https && !dkReadPlainTarget(hostField, &target).empty()) {
        m_failure = "The Host field is not host[:port]: " + dkPrintableUtf8(hostField);
        return 0;
    }
    // Credentials go to an HTTP proxy only outside SOAP mode, and only as they are.
    if (!socks && m_mode != MODE_SOAP && m_proxy.hasCredentials) {
        const std::string problem = dkBasicCredentialsProblem(m_proxy.user);
        if (!problem.empty()) {
            m_failure = "Not sent: " + problem;
            return 0;
        }
    }
    // A CA file that cannot be read is reported before anything goes out.
    if (https && !PrepareTlsContext())
        return 0;
    if (!m_connected && !Reconnect())
        return 0;
    m_keepAlive = keepAlive;

    const std::string text = dkComposeRequest(m_mode, path ? path : "", hostField, body ? body : "", keepAlive,
                                              dkTextToBytes(m_soapAction), dkRouteFor(m_proxy));
    if (https || socks)
        return SendThrough(text, target, https);
    return WriteAndRead(text);
}

// Writes the request (inside TLS once a handshake has made m_ssl), reads the reply by
// the same rules either way, and ends the connection, so the next Send starts on a
// fresh one.
int dkConnection::WriteAndRead(const std::string& text)
{
    const bool written = m_ssl ? WriteTls(text) : WriteAll(text);
    if (m_observer)
        m_observer->OnRequestSent(text.c_str());
    // A peer may answer at once and then reset or close before the whole request is
    // written: what it sent is still its reply. Other failures end the Send.
    const bool peerEnded = m_writeError == ECONNRESET || m_writeError == EPIPE || m_writeError == ECONNABORTED;
    std::string reply;
    if (written || (!m_stopped && peerEnded)) {
        reply = ReadReply();
        if (m_observer)
            m_observer->OnResponseReceived(reply.c_str());
    }
    EndTls();
    CloseConnection();
    return static_cast<int>(reply.size());
}

// The request through a tunnel to the target: one the SOCKS proxy opens, or for an
// https:// Host one an HTTP proxy opens with CONNECT (proxy mode) or none (SOAP mode,
// straight to the server); for an https:// Host inside TLS. The same rules as in
// plain HTTP hold for writing the request and reading the reply.
int dkConnection::SendThrough(const std::string& request, const dkOrigin& target, bool https)
{
    std::string leftover;
    bool ready = true;
    if (m_proxy.kind != dkProxyKind::Http)
        ready = OpenSocks(target, &leftover);
    else if (https && m_mode != MODE_SOAP)
        ready = OpenTunnel(target, &leftover);
    if (ready && https)
        ready = Handshake(target, std::move(leftover));
    else
        m_replyStart = std::move(leftover);
    if (!ready) {
        EndTls();
        CloseConnection();
        return 0;
    }
    return WriteAndRead(request);
}

// Asks the SOCKS proxy for a connection to the target. socks4:// and socks5:// name
// the target by the address this program looks up (SOCKS4 by an IPv4 one);
// socks4a:// and socks5h:// hand the name to the proxy.
bool dkConnection::OpenSocks(const dkOrigin& target, std::string* leftover)
{
    dkProxyAddress shown = m_proxy;
    shown.kind = dkProxyKind::Http;
    const std::string opening = std::string(SocksKindName(m_proxy.kind)) + " handshake with " +
                                dkProxyAddressText(shown, dkShowPassword::Masked);
    std::string targetText = target.authority;
    auto fail = [&](const std::string& reason) {
        m_failure = dkPrintableUtf8(opening + " failed: " + reason);
        if (m_observer)
            m_observer->OnSocks(m_failure);
        return false;
    };

    std::string host = target.host;
    if (m_proxy.kind == dkProxyKind::Socks4 || m_proxy.kind == dkProxyKind::Socks5) {
        const std::vector<sockaddr_storage> found = dkLookUpHost(
            target.host, target.port,
            m_proxy.kind == dkProxyKind::Socks4 ? dkAddressFamily::Ipv4Only : dkAddressFamily::Any);
        if (found.empty())
            return fail(m_proxy.kind == dkProxyKind::Socks4 ? "the Host " + target.host + " has no IPv4 address"
                                                            : "the Host " + target.host + " did not resolve");
        host = dkAddressNumbers(found.front());
        if (host != target.host)
            targetText += " (" + host + ")";
    }
    const dkSocksKind kind = dkSocksKindOf(m_proxy.kind);
    std::optional<dkSocksCredentials> credentials;
    if (m_proxy.hasCredentials)
        credentials = dkSocksCredentials{m_proxy.user, m_proxy.password};
    dkSocksHandshake handshake(kind, host, target.port, credentials);

    WaitEnd end = WaitEnd::Ready;
    bool written = true;
    char chunk[1024];
    while (handshake.State() == dkSocksState::NeedMore) {
        const std::string out = handshake.TakeOutput();
        if (!out.empty() && !WriteAll(out)) {
            written = false;
            break;
        }
        const ssize_t n = ReadSome(chunk, sizeof chunk);
        end = m_lastWait;
        if (n > 0)
            handshake.Feed(std::string_view(chunk, static_cast<size_t>(n)));
        else if (n < 0 && end == WaitEnd::Ready)
            handshake.Finish();
        else if (n < 0)
            break;
    }
    switch (handshake.State()) {
    case dkSocksState::Established: {
        *leftover = handshake.TakeLeftover();
        if (m_observer)
            m_observer->OnSocks(dkPrintableUtf8(opening + ": connected to " + targetText));
        return true;
    }
    case dkSocksState::Failed: {
        std::string reason = handshake.Reason();
        if (handshake.ReplyCode() >= 0)
            reason += " (reply code " + std::to_string(handshake.ReplyCode()) + ")";
        return fail(reason);
    }
    case dkSocksState::NeedMore:
        break;
    }
    if (m_stopped)
        return false;
    if (end == WaitEnd::TimedOut)
        return fail("no answer from the proxy within " + std::to_string(m_timeout) + " seconds");
    return fail(!written && (m_writeError == ECONNRESET || m_writeError == EPIPE) ? "connection reset"
                                                                                  : "the connection failed");
}

// Asks the proxy for a tunnel to the origin and reads its answer. A refusal is read
// on to the end of its body (as far as the proxy frames it), so the page can show it.
bool dkConnection::OpenTunnel(const dkOrigin& origin, std::string* leftover)
{
    std::string connect;
    if (!dkConnectRequestBytes(origin.host, origin.port, dkConnectAuthorizationLines(dkRouteFor(m_proxy)), &connect)) {
        m_failure = "The Host field is not https://host[:port]: " + dkPrintableUtf8(origin.authority);
        return false;
    }
    const bool written = WriteAll(connect);
    dkTunnelReader reader;
    WaitEnd end = WaitEnd::Ready;
    char chunk[1024];
    auto answerGoesOn = [&] {
        if (reader.State() == dkTunnelState::NeedMore)
            return true;
        const bool refusal =
            reader.State() == dkTunnelState::Refused || reader.State() == dkTunnelState::WantsAuthentication;
        return refusal && !reader.AnswerComplete() && reader.Answer().size() < dkTunnelReader::LIMIT;
    };
    while (written && answerGoesOn()) {
        const ssize_t n = ReadSome(chunk, sizeof chunk);
        end = m_lastWait;
        if (n > 0)
            reader.Feed(std::string_view(chunk, static_cast<size_t>(n)));
        else if (n < 0 && end == WaitEnd::Ready && reader.State() == dkTunnelState::NeedMore)
            reader.Finish();
        else if (n < 0)
            break;
    }
    if (m_observer)
        m_observer->OnTunnel(connect, reader.Answer());

    const std::string status = dkPrintableUtf8(reader.StatusLine());
    switch (reader.State()) {
    case dkTunnelState::Established:
        *leftover = reader.TakeLeftover();
        return true;
    case dkTunnelState::WantsAuthentication:
        m_failure = "Proxy wants authentication: " + status;
        return false;
    case dkTunnelState::Refused:
    case dkTunnelState::NotHttp:
        m_failure = "Tunnel refused: " + status;
        return false;
    case dkTunnelState::Closed:
        m_failure = "Tunnel refused: the proxy closed the connection without an answer";
        return false;
    case dkTunnelState::NeedMore:
        break;
    }
    // A stop stays silent; a proxy that took no request at all is no reply, as in plain HTTP.
    if (end == WaitEnd::TimedOut)
        m_failure = "Tunnel refused: no answer from the proxy within " + std::to_string(m_timeout) + " seconds";
    return false;
}

bool dkConnection::PrepareTlsContext()
{
    if (m_tlsContext && m_tlsContextOptions.verify == m_tls.verify &&
        m_tlsContextOptions.extraCaFile == m_tls.extraCaFile && m_tlsContextOptions.versions == m_tls.versions)
        return true;
    SSL_CTX_free(m_tlsContext);
    m_tlsContext = SSL_CTX_new(TLS_client_method());
    if (!m_tlsContext) {
        m_failure = "Cannot set up TLS: " + dkTakeTlsError();
        return false;
    }
    const std::string problem = dkSetUpTlsClient(m_tlsContext, m_tls.verify, m_tls.extraCaFile, m_tls.versions);
    if (!problem.empty()) {
        // Not kept: the file may be readable at the next Send.
        SSL_CTX_free(m_tlsContext);
        m_tlsContext = nullptr;
        m_failure = "Cannot set up TLS: " + dkPrintableUtf8(problem);
        return false;
    }
    m_tlsContextOptions = m_tls;
    return true;
}

// TLS runs over two memory buffers: what the library wants sent is written with
// WriteAll (MSG_NOSIGNAL: a closed peer cannot raise SIGPIPE), and what arrives is
// read after WaitFor, so the time-out, a stop and the wait hook hold inside TLS
// as they do outside it. The tunnel's first bytes are the first bytes TLS reads.
bool dkConnection::Handshake(const dkOrigin& origin, std::string leftover)
{
    m_tlsPeerGone = false;
    m_tlsReadError = 0;
    m_ssl = SSL_new(m_tlsContext);
    BIO* in = m_ssl ? BIO_new(BIO_s_mem()) : nullptr;
    BIO* out = in ? BIO_new(BIO_s_mem()) : nullptr;
    if (!out) {
        BIO_free(in);
        m_failure = "TLS handshake failed: " + dkTakeTlsError();
        return false;
    }
    SSL_set_bio(m_ssl, in, out);
    const std::string setUp = dkSetUpTlsConnection(m_ssl, origin.host);
    if (!setUp.empty()) {
        m_failure = "TLS handshake failed: " + dkPrintableUtf8(setUp);
        return false;
    }
    if (!leftover.empty())
        BIO_write(in, leftover.data(), static_cast<int>(leftover.size()));

    ERR_clear_error();
    for (;;) {
        const int rc = SSL_connect(m_ssl);
        const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, rc);
        std::string reason = error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ ? "" : dkTakeTlsError();
        const bool sent = PumpTlsOut();
        WaitEnd end = WaitEnd::Ready;
        if (rc == 1 && sent)
            break;
        if (rc != 1 && error == SSL_ERROR_WANT_READ && sent) {
            end = PumpTlsIn();
            if (end == WaitEnd::Ready)
                continue;
        }
        if (m_stopped)
            return false;
        // A reset shows to the library only as a stream that ended.
        if (m_tlsReadError == ECONNRESET || m_writeError == ECONNRESET || m_writeError == EPIPE)
            reason = "connection reset";
        else if (end == WaitEnd::TimedOut)
            reason = "no answer from the server within " + std::to_string(m_timeout) + " seconds";
        else if (reason.empty())
            reason = m_tlsPeerGone ? "the server closed the connection" : "the connection failed";
        const dkTlsFailure failure = dkExplainTlsFailure(m_ssl, reason);
        m_failure = (failure.kind == dkTlsFailureKind::CertificateNotTrusted ? "Certificate not trusted: "
                                                                             : "TLS handshake failed: ") +
                    dkPrintableUtf8(failure.reason);
        break;
    }
    if (m_observer) {
        std::vector<std::string> lines = dkTlsSummaryLines(dkSummarizeTls(m_ssl));
        if (m_tls.verify == dkTlsVerify::Off)
            lines.push_back("Certificate not checked: verification is turned off (Settings > Verify server "
                            "certificates)");
        m_observer->OnTlsSummary(lines);
    }
    return m_failure.empty();
}

// Writes whatever TLS has queued for the peer.
bool dkConnection::PumpTlsOut()
{
    BIO* out = SSL_get_wbio(m_ssl);
    char chunk[16384];
    for (;;) {
        const int n = BIO_read(out, chunk, sizeof chunk);
        if (n <= 0)
            return true;
        if (!WriteAll(std::string(chunk, static_cast<size_t>(n))))
            return false;
    }
}

// Waits for the peer's next bytes and hands them to TLS. The peer's close or reset
// is handed on as the end of the stream, which TLS then reports in its own terms.
dkConnection::WaitEnd dkConnection::PumpTlsIn()
{
    if (m_tlsPeerGone)
        return WaitEnd::Failed;
    const WaitEnd end = WaitFor(POLLIN);
    if (end != WaitEnd::Ready)
        return end;
    char chunk[16384];
    const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
    if (n > 0) {
        BIO_write(SSL_get_rbio(m_ssl), chunk, static_cast<int>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return WaitEnd::Ready;
    } else {
        m_tlsReadError = n < 0 ? errno : 0;
        m_tlsPeerGone = true;
        BIO_set_mem_eof_return(SSL_get_rbio(m_ssl), 0);
    }
    return WaitEnd::Ready;
}

bool dkConnection::WriteTls(const std::string& text)
{
    m_writeError = 0;
    size_t done = 0;
    while (done < text.size()) {
        size_t written = 0;
        const int rc = SSL_write_ex(m_ssl, text.data() + done, text.size() - done, &written);
        const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, rc);
        ERR_clear_error();
        if (!PumpTlsOut())
            return false;
        if (rc == 1)
            done += written;
        else if (error != SSL_ERROR_WANT_READ || PumpTlsIn() != WaitEnd::Ready)
            return false;
    }
    return true;
}

// ReadSome inside TLS: decrypted bytes.
ssize_t dkConnection::ReadTlsSome(char* buffer, size_t size)
{
    size_t got = 0;
    const int rc = SSL_read_ex(m_ssl, buffer, size, &got);
    if (rc == 1)
        return static_cast<ssize_t>(got);
    const int error = SSL_get_error(m_ssl, rc);
    ERR_clear_error();
    // Session tickets and key updates may want an answer.
    PumpTlsOut();
    return error == SSL_ERROR_WANT_READ && PumpTlsIn() == WaitEnd::Ready ? 0 : -1;
}

void dkConnection::EndTls()
{
    SSL_free(m_ssl);
    m_ssl = nullptr;
    ERR_clear_error();
}

std::string dkCaFileProblem(const std::string& file)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return "cannot set up TLS: " + dkTakeTlsError();
    std::string problem = dkSetUpTlsClient(ctx, dkTlsVerify::Peer, file);
    SSL_CTX_free(ctx);
    return dkPrintableUtf8(problem);
}

std::vector<sockaddr_storage> dkLookUpHost(const std::string& host, uint16_t port, dkAddressFamily family)
{
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    std::vector<sockaddr_storage> found;
    if (name.empty() || name.find('\0') != std::string::npos)
        return found;
    addrinfo hints{};
    hints.ai_family = family == dkAddressFamily::Ipv4Only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    // Digits and dots name no host ("300.300.300.300"): no name server is asked.
    if (name.find_first_not_of("0123456789.") == std::string::npos)
        hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return found;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage) ||
            (entry->ai_family != AF_INET && entry->ai_family != AF_INET6))
            continue;
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        found.push_back(address);
    }
    freeaddrinfo(list);
    return found;
}

std::string dkAddressNumbers(const sockaddr_storage& address)
{
    char text[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), AddressLength(address), text, sizeof text, nullptr,
                    0, NI_NUMERICHOST) != 0)
        return std::string();
    return text;
}

std::string dkAddressName(const sockaddr_storage& address)
{
    if (IsLoopback(address)) {
        const std::string name = NameFromHostsFile(address);
        return name.empty() ? "localhost" : name;
    }
    char text[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), AddressLength(address), text, sizeof text, nullptr,
                    0, NI_NAMEREQD) != 0)
        return std::string();
    return text;
}

wxString ResolveHostName(const wxString& host, uint16_t port)
{
    std::string bytes = dkTextToBytes(host);
    dkProxyAddress parsed;
    if (dkParseProxyColumns(bytes, "1", &parsed, nullptr))
        bytes = parsed.host;
    const std::vector<sockaddr_storage> found = dkLookUpHost(bytes, port);
    return found.empty() ? wxString() : dkBytesToText(dkAddressName(found.front()));
}

wxString ResolveAddress(const wxString& host, uint16_t port)
{
    const std::vector<sockaddr_storage> found = dkLookUpHost(dkTextToBytes(host), port);
    return found.empty() ? wxString() : wxString::FromUTF8(dkAddressNumbers(found.front()));
}
