#pragma once

#include "base/defaults.h"
#include "net/lookups.h"
#include "net/steady_time.h"
#include "wire/origin.h"
#include "wire/proxy_address.h"
#include "wire/request_text.h"

#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
//
// Every step runs on an event loop of the connection's own thread, with the I/O
// steps the list check uses (the c-ares lookups, the connect, asio's TLS). An
// action (a connect, a Send, a name lookup) has one deadline from its start, its
// time-out, which bounds all its waits together. The window starts an action, goes
// on with its events, and takes the outcome once the action's done has run; the
// blocking forms wait for it on the caller's thread, for callers that may wait.
class dkConnection
{
public:
    static constexpr int REPLY_LIMIT = 3000;
    // How often the wait hook is asked while a blocking call waits for the network.
    static constexpr int WAIT_SLICE_MS = 25;

    // Runs on the connection's thread when an action has ended; it must only hand
    // the news on (post an event, signal), never call the connection.
    using Done = std::function<void()>;

    dkConnection();
    ~dkConnection();
    dkConnection(const dkConnection&) = delete;
    dkConnection& operator=(const dkConnection&) = delete;

    void SetObserver(dkTransData* observer) { m_observer = observer; }
    // The name servers every later lookup asks, in c-ares' list form
    // ("127.0.0.1:5353"); empty: the system's configuration. /etc/hosts comes first.
    void SetNameServers(const std::string& servers);
    // Called about every WAIT_SLICE_MS while a blocking Connect or Send waits, so the
    // caller can keep its window alive; it may call RequestStop to end the wait.
    void SetWaitHook(std::function<void()> hook) { m_waitHook = std::move(hook); }
    // Ends the action under way as soon as its loop gets to it; from any thread.
    void RequestStop();
    // The last action ended because a stop was asked for.
    bool WasStopped() const { return m_stopped; }

    // Opens a connection to the proxy (its host resolved to IPv4 or IPv6 addresses,
    // tried in order), within timeoutSeconds for the lookups and the connect
    // together; the same time-out bounds each later Send as a whole. The address is
    // kept even when it fails; its kind and credentials say how later Sends go
    // through it. Addresses no proxy can have (0.0.0.0/8, ::, multicast, broadcast,
    // their mapped forms, port 0) are never connected to.
    bool Connect(const dkProxyAddress& proxy, uint16_t timeoutSeconds);
    // The same for a plain HTTP proxy (or the server in SOAP mode) at host:port.
    bool Connect(const wxString& host, uint16_t port, uint16_t timeoutSeconds);
    // Reopens the connection to the last address; false when there is none or when
    // a connection is already open.
    bool Reconnect();
    // Sends one request and returns the number of reply bytes read (0 for failures).
    // path, host and body are bytes, NUL-terminated.
    int Send(const char* path, const char* host, const char* body, uint16_t keepAlive);
    // The method, header lines and line ends every later Send and StartSend compose with.
    void SetRequestChoices(const dkRequestChoices& choices) { m_choices = choices; }
    const dkRequestChoices& RequestChoices() const { return m_choices; }
    // Sends these bytes as the whole request, not composed (see dkExactRequest): the
    // Host field (host) says where they go, through a tunnel, SOCKS or TLS as a
    // composed request would; the reply's framing follows the method the bytes begin
    // with. Returns the reply bytes read. Without host: the Host of the last Send.
    int SendExact(const std::string& bytes, const std::string& host, uint16_t keepAlive);
    int SendExact(const std::string& bytes, uint16_t keepAlive);

    // The same actions, started: done runs once the action has ended, and the
    // caller then takes its outcome with the Finish call of its kind (which also
    // tells the observer what the action saw, in order). One action at a time.
    // deadlineMs (steady clock, dkSteadyNowMs): where an action goes on from one
    // that came before it within the same deadline; 0 starts a deadline of its own.
    void StartConnect(const dkProxyAddress& proxy, uint16_t timeoutSeconds, Done done, long long deadlineMs = 0);
    void StartSend(const std::string& path, const std::string& host, const std::string& body, uint16_t keepAlive,
                   Done done);
    void StartSendExact(const std::string& bytes, const std::string& host, uint16_t keepAlive, Done done,
                        long long deadlineMs = 0);
    void StartSendExact(const std::string& bytes, uint16_t keepAlive, Done done, long long deadlineMs = 0);
    bool FinishConnect();
    int FinishSend(); // ends StartSend and StartSendExact alike
    // Runs work on the connection's thread, after what is queued there. An action
    // started from there begins on that thread at once, with no hand-off from
    // another: the benchmark times an exchange that way, as the engine runs it.
    void RunOnItsThread(std::function<void()> work);
    // An action runs (from its Start until its Finish).
    bool IsBusy() const { return m_busy; }
    // When the deadline of the action under way falls (steady clock, ms).
    long long ActionDeadlineMs() const { return m_deadlineMs; }
    // The host name a lookup of the action under way waits for (bytes); "" while it
    // waits for anything else.
    std::string LookingUp() const;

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

    struct Io; // the loop's side: sockets, resolver, timers; defined with the steps

private:
    void Begin(uint16_t timeoutSeconds, long long deadlineMs);
    // A Send of the text compose gives for the normalised keep-alive (with the
    // request's method), once the Host field and the proxy's user have been found
    // usable; a problem already found ends it unsent, with that reason.
    void StartSendWith(const std::string& host, uint16_t keepAlive, Done done, long long deadlineMs,
                       const std::string& problem,
                       const std::function<std::pair<std::string, std::string>(uint16_t)>& compose);
    // Waits on the caller's thread until the action under way has ended.
    void WaitForEnd();
    void Ended();

    std::unique_ptr<Io> m_io;
    dkTransData* m_observer = nullptr;
    std::function<void()> m_waitHook;
    std::atomic<bool> m_busy{false};
    // Counts the actions: a stop asked for one that has ended leaves the next alone.
    unsigned m_action = 0;
    uint16_t m_pendingKeepAlive = 0;
    bool m_stopped = false;
    long long m_deadlineMs = 0;
    dkProxyAddress m_proxy;
    dkRequestChoices m_choices;
    // The Host field of the last Send, for an exact Send given none.
    std::string m_lastHost;
    bool m_hasAddress = false;
    uint16_t m_timeout = 0;
    uint16_t m_keepAlive = 0;
    bool m_connected = false;
    std::string m_failure;

    // How long a blocking Connect or Send looks for the end awake before it sleeps.
    static constexpr int AWAKE_WAIT_US = 500;
    // The blocking forms wait here for done.
    std::mutex m_endMutex;
    std::condition_variable m_endChanged;
    std::atomic<bool> m_ended{false};

    friend struct Io;
};

// Why a CA file cannot serve as one more trusted CA, in one printable line; "" when it can.
std::string dkCaFileProblem(const std::string& file);
