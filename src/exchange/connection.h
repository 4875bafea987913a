#pragma once

#include "exchange/defaults.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>

class wxSocketClient;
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
// written in a single write, one reply of at most REPLY_LIMIT bytes, then close.
class dkConnection
{
public:
    static constexpr int REPLY_LIMIT = 3000;

    dkConnection();
    ~dkConnection();
    dkConnection(const dkConnection&) = delete;
    dkConnection& operator=(const dkConnection&) = delete;

    void SetObserver(dkTransData* observer) { m_observer = observer; }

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
    void EnsureSocket();
    bool ResolveHost();

    wxSocketClient* m_socket = nullptr;
    std::unique_ptr<wxIPV4address> m_address;
    dkTransData* m_observer = nullptr;
    bool m_hasAddress = false;
    // The host of the last Connect, and whether m_address holds it resolved.
    wxString m_host;
    bool m_resolved = false;
    uint16_t m_timeout = 0;
    uint16_t m_keepAlive = 0;
    bool m_connected = false;
};

// Reverse lookup: the name host resolves back to, "" when there is none.
wxString ResolveHostName(const wxString& host, uint16_t port);
// Forward lookup: the dotted IPv4 address of host.
wxString ResolveAddress(const wxString& host, uint16_t port);
