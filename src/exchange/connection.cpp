#include "exchange/connection.h"

#include "app/byte_text.h"
#include "exchange/request_text.h"

#include <wx/socket.h>

#include <cstring>
#include <vector>

dkConnection::dkConnection() : m_address(new wxIPV4address) {}

dkConnection::~dkConnection()
{
    if (m_socket) {
        if (m_connected) {
            m_socket->Discard();
            m_socket->Close();
        }
        m_socket->Destroy();
        m_socket = nullptr;
    }
}

void dkConnection::EnsureSocket()
{
    if (!m_socket)
        m_socket = new wxSocketClient(wxSOCKET_NONE);
}

bool dkConnection::Connect(const wxString& host, uint16_t port, uint16_t timeoutSeconds)
{
    m_peerName.clear();
    m_timeout = timeoutSeconds;
    EnsureSocket();
    if (m_connected) {
        // A second connect replaces the open connection.
        m_socket->Close();
        m_connected = false;
    }
    m_socket->SetTimeout(timeoutSeconds);
    m_address->Service(port);
    m_host = host;
    m_hasAddress = true;
    if (!ResolveHost())
        return false;
    m_peerName = m_address->Hostname();
    m_connected = m_socket->Connect(*m_address, true);
    return m_connected;
}

bool dkConnection::ResolveHost()
{
    // A name that does not resolve leaves the address object holding the previous
    // host, so its result decides whether there is anything to connect to at all.
    // The toolkit refuses an empty name with an assertion: it is not even tried.
    m_resolved = !m_host.empty() && m_address->Hostname(m_host);
    return m_resolved;
}

bool dkConnection::Reconnect()
{
    if (!m_hasAddress || m_connected)
        return false;
    EnsureSocket();
    if (!m_resolved && !ResolveHost())
        return false;
    m_connected = m_socket->Connect(*m_address, true);
    return m_connected;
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

int dkConnection::Send(const char* path, const char* host, const char* body, uint16_t keepAlive)
{
    if (!m_hasAddress)
        return 0;
    keepAlive = dkNormaliseKeepAlive(keepAlive);
    if (!m_connected && !Reconnect())
        return 0;
    m_keepAlive = keepAlive;

    const std::string text = dkComposeRequest(m_mode, path ? path : "", host ? host : "", body ? body : "",
                                              keepAlive, dkTextToBytes(m_soapAction));
    // All of the request goes out in one write, however long the body is.
    m_socket->SetFlags(wxSOCKET_WAITALL);
    m_socket->Write(text.data(), static_cast<wxUint32>(text.size()));
    const bool written = !m_socket->Error() && m_socket->LastCount() == text.size();
    if (m_observer)
        m_observer->OnRequestSent(text.c_str());
    if (!written) {
        // A half-written request must not be followed by the next one on the same
        // connection: close it, so the next Send starts on a fresh connection.
        m_connected = false;
        m_socket->Close();
        return 0;
    }

    std::vector<char> buffer(REPLY_LIMIT + 1, '\0');
    m_socket->Read(buffer.data(), REPLY_LIMIT);
    // A peer that closes after its reply leaves an error flag; the count is what matters.
    const int count = static_cast<int>(m_socket->LastCount());
    buffer[static_cast<size_t>(count)] = '\0';
    if (m_observer)
        m_observer->OnResponseReceived(buffer.data());
    m_connected = false;
    m_socket->Close();
    return count;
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
