#include "exchange/connection.h"

#include "app/byte_text.h"
#include "exchange/reply_framing.h"
#include "exchange/request_text.h"
#include "wire/tls_summary.h"
#include "wire/tunnel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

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
    // A reset (not a refusal) means the connection was made and the peer has ended it
    // already, perhaps after answering at once: the socket is kept, so that a Send
    // reads what the peer sent.
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || (error != 0 && error != ECONNRESET)) {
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
// a stop, or a wait for data that outlasts the time-out; inside TLS once a handshake
// has made m_ssl, by the same rules.
std::string dkConnection::ReadReply()
{
    std::string reply;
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
    if (WaitFor(POLLIN) != WaitEnd::Ready)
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
    if (!m_hasAddress)
        return 0;
    keepAlive = dkNormaliseKeepAlive(keepAlive);
    const std::string hostField = host ? host : "";
    const bool https = dkHostFieldIsHttps(hostField);
    dkOrigin origin;
    if (https && !dkParseHostField(hostField, &origin)) {
        m_failure = "The Host field is not https://host[:port]: " + dkPrintableUtf8(hostField);
        return 0;
    }
    // A CA file that cannot be read is reported before anything goes out.
    if (https && !PrepareTlsContext())
        return 0;
    if (!m_connected && !Reconnect())
        return 0;
    m_keepAlive = keepAlive;

    const std::string text = dkComposeRequest(m_mode, path ? path : "", hostField, body ? body : "", keepAlive,
                                              dkTextToBytes(m_soapAction));
    if (https)
        return SendHttps(text, origin);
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

// The request inside TLS: through a tunnel the proxy opens (proxy mode) or straight
// on the connection to the server (SOAP mode). The same rules as in plain HTTP hold
// for writing the request and reading the reply.
int dkConnection::SendHttps(const std::string& request, const dkOrigin& origin)
{
    std::string leftover;
    const bool ready = (m_mode == MODE_SOAP || OpenTunnel(origin, &leftover)) && Handshake(origin, leftover);
    if (!ready) {
        EndTls();
        CloseConnection();
        return 0;
    }
    return WriteAndRead(request);
}

// Asks the proxy for a tunnel to the origin and reads its answer. A refusal is read
// on to the end of its body (as far as the proxy frames it), so the page can show it.
bool dkConnection::OpenTunnel(const dkOrigin& origin, std::string* leftover)
{
    std::string connect;
    if (!dkConnectRequestBytes(origin.host, origin.port, "", &connect)) {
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
        end = WaitFor(POLLIN);
        if (end != WaitEnd::Ready)
            break;
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0)
            reader.Feed(std::string_view(chunk, static_cast<size_t>(n)));
        else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        else if (reader.State() == dkTunnelState::NeedMore)
            reader.Finish();
        else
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
        m_tlsContextOptions.extraCaFile == m_tls.extraCaFile)
        return true;
    SSL_CTX_free(m_tlsContext);
    m_tlsContext = SSL_CTX_new(TLS_client_method());
    if (!m_tlsContext) {
        m_failure = "Cannot set up TLS: " + dkTakeTlsError();
        return false;
    }
    const std::string problem = dkSetUpTlsClient(m_tlsContext, m_tls.verify, m_tls.extraCaFile);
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
