#pragma once

#include "base/defaults.h"
#include "wire/origin.h"
#include "wire/proxy_address.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>

// What the connection and the SOAP page need of the main panel.
class dkTransData
{
public:
    virtual ~dkTransData() = default;

    // The complete request text has just been written to the socket.
    virtual void OnRequestSent(const char* text) = 0;
    // The reply has been read; text ends at the first NUL byte of the reply.
    virtual void OnResponseReceived(const char* text) = 0;
    // put = true: text becomes the Data page; put = false: text receives it.
    virtual void DataText(wxString& text, bool put) = 0;
    // An https:// Send through a proxy: the CONNECT request written and the proxy's
    // answer as far as it was read (bytes, possibly with NULs). Before OnRequestSent.
    virtual void OnTunnel(const std::string& /*request*/, const std::string& /*answer*/) {}
    // An https:// Send: what the handshake agreed and what the certificate says, as
    // printable lines; also after a handshake that failed. Before OnRequestSent.
    virtual void OnTlsSummary(const std::vector<std::string>& /*lines*/) {}
    // A Send through a SOCKS proxy: the handshake's outcome in one printable line
    // without the password. Before OnTlsSummary and OnRequestSent.
    virtual void OnSocks(const std::string& /*summary*/) {}

    virtual void SetMode(int mode) { m_mode = mode; }

    int m_mode = MODE_PROXY;
};

// The program's one network client: one TCP connection per request, one POST
// written whole, one reply of at most REPLY_LIMIT bytes, then close. A reply also
// ends as soon as it holds one complete HTTP response, so a peer that keeps the
// connection open does not hold the Send until the time-out. A Host written
// "https://host[:port]" sends the request inside TLS: through a CONNECT tunnel
// opened on the proxy connection, or (SOAP mode) straight to the server. A SOCKS
// proxy is asked for a connection to the Host first; the request then goes in
// origin form through it (inside TLS for an https:// Host).
class dkConnection
{
public:
    static constexpr int REPLY_LIMIT = 3000;
    // How often the wait hook is asked while the connection waits for the network.
    static constexpr int WAIT_SLICE_MS = 25;

    dkConnection();
    ~dkConnection();
    dkConnection(const dkConnection&) = delete;
    dkConnection& operator=(const dkConnection&) = delete;

    void SetObserver(dkTransData* observer) { m_observer = observer; }
    // Called about every WAIT_SLICE_MS while a connect, a write or a read waits, so the
    // caller can keep its window alive; it may call RequestStop to end the wait.
    void SetWaitHook(std::function<void()> hook) { m_waitHook = std::move(hook); }
    // Ends the connect or Send that is waiting now, as soon as its wait looks again.
    void RequestStop() { m_stopRequested = true; }
    // The last Connect or Send ended because a stop was asked for.
    bool WasStopped() const { return m_stopped; }

    // Opens a connection to the proxy (its host resolved to IPv4 or IPv6 addresses,
    // tried in order), waiting at most timeoutSeconds; the same time-out bounds every
    // later wait for reply data. The address is kept even when it fails; its kind and
    // credentials say how later Sends go through it.
    bool Connect(const dkProxyAddress& proxy, uint16_t timeoutSeconds);
    // The same for a plain HTTP proxy (or the server in SOAP mode) at host:port.
    bool Connect(const wxString& host, uint16_t port, uint16_t timeoutSeconds);
    // Reopens the connection to the last address; false when there is none or when
    // a connection is already open.
    bool Reconnect();
    // Sends one request and returns the number of reply bytes read (0 for failures).
    // path, host and body are bytes, NUL-terminated.
    int Send(const char* path, const char* host, const char* body, uint16_t keepAlive);
    // Why the last Send ended before its request was written, in one line ("Tunnel
    // refused: HTTP/1.1 403 Forbidden", "SOCKS5 handshake failed: connection refused
    // (reply code 5)", "Certificate not trusted: ..."); "" when it
    // was written, when it was stopped, and for the failures plain HTTP has always
    // reported as no reply. Peer bytes in it have been made printable.
    const std::string& LastFailure() const { return m_failure; }

    static std::string BuildProxyRequest(int bodyLength, const char* path, const char* host, uint16_t keepAlive);
    std::string BuildSoapRequest(int bodyLength, const char* path, const char* host) const;

    bool IsConnected() const { return m_connected; }
    bool HasAddress() const { return m_hasAddress; }
    uint16_t GetTimeout() const { return m_timeout; }
    uint16_t GetKeepAlive() const { return m_keepAlive; }

    // Written by the panel before every Send.
    int m_mode = MODE_PROXY;
    wxString m_soapAction;
    // How TLS is spoken for an https:// Host.
    dkTlsOptions m_tls;
    // After Connect: the name the remote address resolves back to, "" when none.
    wxString m_peerName;
    // The proxy of the last Connect.
    const dkProxyAddress& GetProxy() const { return m_proxy; }

private:
    enum class WaitEnd { Ready, TimedOut, Stopped, Failed };

    bool ResolveHost();
    bool OpenConnection();
    WaitEnd ConnectTo(const sockaddr_storage& address);
    void CloseConnection();
    void BeginOperation();
    WaitEnd WaitFor(short events);
    bool WriteAll(const std::string& text);
    std::string ReadReply();
    ssize_t ReadSome(char* buffer, size_t size);
    int SendThrough(const std::string& request, const dkOrigin& target, bool https);
    int WriteAndRead(const std::string& text);
    bool OpenTunnel(const dkOrigin& origin, std::string* leftover);
    bool OpenSocks(const dkOrigin& target, std::string* leftover);
    bool PrepareTlsContext();
    bool Handshake(const dkOrigin& origin, std::string leftover);
    bool PumpTlsOut();
    WaitEnd PumpTlsIn();
    bool WriteTls(const std::string& text);
    ssize_t ReadTlsSome(char* buffer, size_t size);
    void EndTls();

    int m_fd = -1;
    // The proxy's addresses, as the last lookup of its host found them.
    std::vector<sockaddr_storage> m_addresses;
    dkProxyAddress m_proxy;
    // Which of them the open connection went to.
    size_t m_connectedIndex = 0;
    dkTransData* m_observer = nullptr;
    std::function<void()> m_waitHook;
    std::atomic<bool> m_stopRequested{false};
    bool m_stopped = false;
    // When the wait hook was last asked (steady clock, milliseconds).
    long long m_lastHookMs = 0;
    bool m_hasAddress = false;
    // Whether m_addresses holds the last Connect's host resolved.
    bool m_resolved = false;
    uint16_t m_timeout = 0;
    uint16_t m_keepAlive = 0;
    bool m_connected = false;
    // How the last wait of ReadSome ended: Ready with -1 read means the peer closed.
    WaitEnd m_lastWait = WaitEnd::Ready;
    // errno of the write that failed last, 0 when the peer took no more in time.
    int m_writeError = 0;
    std::string m_failure;
    // Bytes the server sent through a SOCKS tunnel before the request went out: the
    // start of its reply.
    std::string m_replyStart;
    // The TLS client context, kept while the options it was made with stay the same:
    // loading the system's trusted certificates takes a noticeable moment.
    SSL_CTX* m_tlsContext = nullptr;
    dkTlsOptions m_tlsContextOptions;
    // The TLS session of the Send under way, over memory buffers that this class
    // moves to and from the socket, so every wait is WaitFor's.
    SSL* m_ssl = nullptr;
    // The socket reported its end (close or reset) while TLS read from it.
    bool m_tlsPeerGone = false;
    int m_tlsReadError = 0;
};

// Why a CA file cannot serve as one more trusted CA, in one printable line; "" when it can.
std::string dkCaFileProblem(const std::string& file);

// The addresses of host (a name, or an IPv4 or IPv6 literal, brackets allowed) and
// port, IPv4 and IPv6 in the order the system's resolver gives them; only IPv4 ones
// for dkAddressFamily::Ipv4Only. Literals are read without a lookup.
enum class dkAddressFamily
{
    Any,
    Ipv4Only,
};
std::vector<sockaddr_storage> dkLookUpHost(const std::string& host, uint16_t port,
                                           dkAddressFamily family = dkAddressFamily::Any);
// The numeric text of an address ("127.0.0.1", "::1").
std::string dkAddressNumbers(const sockaddr_storage& address);
// The name an address resolves back to, "" when none. A loopback address is named
// from the hosts file alone, "localhost" where the file does not name it: a name
// server knows nothing of this machine's loopback, and asking one costs seconds
// where it never answers.
std::string dkAddressName(const sockaddr_storage& address);

// Reverse lookup: the name host resolves back to, "" when there is none. host may be
// a List row's IP-number text: a scheme and credentials in it are passed over.
wxString ResolveHostName(const wxString& host, uint16_t port);
// Forward lookup: the numeric address of host (IPv4 or IPv6), "" when none.
wxString ResolveAddress(const wxString& host, uint16_t port);
