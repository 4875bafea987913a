#pragma once

#include <wx/panel.h>

#include <cstdint>
#include <string>

class dkPanel;

enum {
    ID_SEND_TEXT = 199,
    ID_RESPONSE_TEXT = 200,
    ID_TIMEOUT_LABEL = 201,
    ID_TUNNEL_TEXT = 202,
};

// The "Transfer" page: for an https:// Send the tunnel and TLS it went through, then
// the request as written, the reply as read, and the time-out in use.
class dkAuWin : public wxPanel
{
public:
    dkAuWin(wxWindow* parent, dkPanel* owner);

    void SetSendText(const char* text);
    void SetResponseText(const char* text);
    // The CONNECT request, the proxy's answer and the TLS summary, as bytes; "" for plain HTTP.
    void SetTunnelText(const std::string& bytes);
    void ShowTimeout(uint16_t seconds);
    void ClearTexts();

private:
    dkPanel* m_Owner;
};
