#pragma once

#include <wx/panel.h>

#include <cstdint>

class dkPanel;

enum {
    ID_SEND_TEXT = 199,
    ID_RESPONSE_TEXT = 200,
    ID_TIMEOUT_LABEL = 201,
};

// The "Transfer" page: the request as written, the reply as read, the time-out in use.
class dkAuWin : public wxPanel
{
public:
    dkAuWin(wxWindow* parent, dkPanel* owner);

    void SetSendText(const char* text);
    void SetResponseText(const char* text);
    void ShowTimeout(uint16_t seconds);
    void ClearTexts();

private:
    dkPanel* m_Owner;
};
