#pragma once

#include "base/lazy_page_ui.h"

#include <cstdint>
#include <string>

class dkPanel;

enum {
    ID_SEND_TEXT = 199,
    ID_RESPONSE_TEXT = 200,
    ID_TIMEOUT_LABEL = 201,
    ID_TUNNEL_TEXT = 202,
    ID_TRANSFER_PROXY = 203,
};

// The "Transfer" page: for an https:// Send the tunnel and TLS it went through, then
// the request as written, the reply as read, and the time-out in use. Its controls
// are made when it is first shown or handed out (dkPanel::GetTransferPage).
class dkAuWin : public dkLazyPage
{
public:
    dkAuWin(wxWindow* parent, dkPanel* owner);

    // A Send's request; a check's exchange shown before is forgotten, the Send's
    // time-out shown again.
    void SetSendText(const char* text);
    void SetResponseText(const char* text);
    // The CONNECT request, the proxy's answer and the TLS summary, as bytes; "" for plain HTTP.
    void SetTunnelText(const std::string& bytes);
    void ShowTimeout(uint16_t seconds);
    void ClearTexts();
    // One proxy's exchange in a check: the proxy as the results name it, the time-out
    // the check gave it, and the tunnel, request and reply bytes (each up to a NUL,
    // as after a Send).
    void ShowCheckedExchange(const wxString& proxy, int64_t timeoutMs, const std::string& tunnel,
                             const std::string& request, const std::string& reply);

    // "5 seconds", "2.5 seconds": a time-out as the label shows it.
    static wxString TimeoutText(int64_t milliseconds);

private:
    void Build() override;
    void ShowProxy(const wxString& text);
    void ForgetCheck();

    dkPanel* m_Owner;
    // The time-out the last Send's connection was given, and whether the page shows
    // a check's exchange instead.
    uint16_t m_sendTimeout = 80;
    bool m_showingCheck = false;
};
