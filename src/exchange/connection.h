#pragma once

#include "exchange/defaults.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class wxIPV4address;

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

    void SetMode(int mode) { m_mode = mode; }

    int m_mode = MODE_PROXY;
};

// The program's one network client: one TCP connection per request, one POST
// written whole, one reply of at most REPLY_LIMIT bytes, then close. A reply also
// ends as soon as it holds one complete HTTP response, so a peer that keeps the
// connection open does not hold the Send until the time-out.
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

    // Opens a connection to host:port, waiting at most timeoutSeconds; the same time-out
    // bounds every later wait for reply data. The address is kept even when it fails.
    bool Connect(const wxString& host, uint16_t port, uint16_t timeoutSeconds);
    // Reopens the connection to the last address; false when there is none or when
    // a connection is already open.
    bool Reconnect();
    // Sends one request and returns the number of reply bytes read (0 for failures).
    // path, host and body are bytes, NUL-terminated.
    int Send(const char* path, const char* host, const char* body, uint16_t keepAlive);

    static std::string BuildProxyRequest(int bodyLength, const char* path, const char* host, uint16_t keepAlive);
    std::string BuildSoapRequest(int bodyLength, const char* path, const char* host) const;

    bool IsConnected() const { return m_connected; }
    bool HasAddress() const { return m_hasAddress; }
    uint16_t GetTimeout() const { return m_timeout; }
    uint16_t GetKeepAlive() const { return m_keepAlive; }

    // Written by the panel before every Send.
    int m_mode = MODE_PROXY;
    wxString m_soapAction;
    // After Connect: the name the remote address resolves back to, "" when none.
    wxString m_peerName;

private:
    enum class WaitEnd { Ready, TimedOut, Stopped, Failed };

    bool ResolveHost();
    bool OpenConnection();
    void CloseConnection();
    void BeginOperation();
    WaitEnd WaitFor(short events);
    bool WriteAll(const std::string& text);
    std::string ReadReply();

    int m_fd = -1;
    std::unique_ptr<wxIPV4address> m_address;
    dkTransData* m_observer = nullptr;
    std::function<void()> m_waitHook;
    std::atomic<bool> m_stopRequested{false};
    bool m_stopped = false;
    // When the wait hook was last asked (steady clock, milliseconds).
    long long m_lastHookMs = 0;
    bool m_hasAddress = false;
    // The host of the last Connect, and whether m_address holds it resolved.
    wxString m_host;
    bool m_resolved = false;
    uint16_t m_timeout = 0;
    uint16_t m_keepAlive = 0;
    bool m_connected = false;
    // errno of the write that failed last, 0 when the peer took no more in time.
    int m_writeError = 0;
};

// Reverse lookup: the name host resolves back to, "" when there is none.
wxString ResolveHostName(const wxString& host, uint16_t port);
// Forward lookup: the dotted IPv4 address of host.
wxString ResolveAddress(const wxString& host, uint16_t port);
