#include "exchange/transfer_page_ui.h"

#include "base/byte_text.h"
#include "exchange/panel_ui.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

dkAuWin::dkAuWin(wxWindow* parent, dkPanel* owner) : dkLazyPage(parent, ID_TRANSFER_PAGE), m_Owner(owner)
{
    SetBackgroundColour(*wxCYAN);
}

void dkAuWin::Build()
{
    // It holds a tunnel's and a handshake's dozen lines and stays empty for plain HTTP;
    // it shares the room the window gives with the reply.
    auto* tunnelBox = new wxTextCtrl(this, ID_TUNNEL_TEXT, "", wxDefaultPosition, wxDefaultSize,
                                     wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    tunnelBox->SetMinSize(wxSize(-1, 60));
    tunnelBox->SetToolTip("Tunnel and TLS");
    auto* sendHeading = new wxStaticText(this, wxID_ANY, "  Send-text:");
    auto* timeoutCaption = new wxStaticText(this, wxID_ANY, "Timeout:  ");
    auto* timeoutLabel = new wxStaticText(this, ID_TIMEOUT_LABEL, "80 seconds", wxDefaultPosition, wxDefaultSize,
                                          wxBORDER_SIMPLE | wxALIGN_CENTRE | wxST_NO_AUTORESIZE);
    timeoutLabel->SetBackgroundColour(wxColour(255, 255, 204));
    timeoutLabel->SetMinSize(wxSize(120, -1));
    auto* sendBox = new wxTextCtrl(this, ID_SEND_TEXT, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    sendBox->SetMinSize(wxSize(-1, 120));
    auto* responseHeading = new wxStaticText(this, wxID_ANY, "  Response-text:");
    auto* responseBox = new wxTextCtrl(this, ID_RESPONSE_TEXT, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);

    // Empty after a Send; after a double click on a check's result, the proxy.
    auto* proxyLabel = new wxStaticText(this, ID_TRANSFER_PROXY, wxString());

    auto* heading = new wxBoxSizer(wxHORIZONTAL);
    heading->Add(sendHeading);
    heading->Add(115, -1);
    heading->Add(timeoutCaption);
    heading->Add(timeoutLabel);
    heading->Add(16, -1);
    heading->Add(proxyLabel, 1, wxALIGN_CENTRE_VERTICAL);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(5, 5);
    column->Add(tunnelBox, 1, wxEXPAND);
    column->Add(heading);
    column->Add(2, 2);
    column->Add(sendBox, 0, wxEXPAND);
    column->Add(5, 5);
    column->Add(responseHeading);
    column->Add(5, 5);
    column->Add(responseBox, 1, wxEXPAND);
    SetSizer(column, true);
}

void dkAuWin::SetSendText(const char* text)
{
    ForgetCheck();
    if (auto* box = dynamic_cast<wxTextCtrl*>(FindWindow(ID_SEND_TEXT)))
        box->SetValue(dkBytesToText(text));
}

void dkAuWin::SetResponseText(const char* text)
{
    if (auto* box = dynamic_cast<wxTextCtrl*>(FindWindow(ID_RESPONSE_TEXT)))
        box->SetValue(dkBytesToText(text));
}

void dkAuWin::SetTunnelText(const std::string& bytes)
{
    // Unlike the request and reply boxes, this one tells what happened rather than
    // holding the bytes: the answer to CONNECT may not pass a hidden format
    // character to the eye.
    if (auto* box = dynamic_cast<wxTextCtrl*>(FindWindow(ID_TUNNEL_TEXT)))
        box->SetValue(dkBytesToText(dkHiddenFormatNamed(bytes)));
}

void dkAuWin::ShowTimeout(uint16_t seconds)
{
    m_sendTimeout = seconds;
    if (auto* label = dynamic_cast<wxStaticText*>(FindWindow(ID_TIMEOUT_LABEL)))
        label->SetLabel(TimeoutText(int64_t{seconds} * 1000));
}

wxString dkAuWin::TimeoutText(int64_t milliseconds)
{
    if (milliseconds % 1000 == 0)
        return wxString::Format("%lld seconds", static_cast<long long>(milliseconds / 1000));
    return wxString::FromCDouble(static_cast<double>(milliseconds) / 1000) + " seconds";
}

void dkAuWin::ForgetCheck()
{
    if (!m_showingCheck)
        return;
    m_showingCheck = false;
    ShowProxy(wxString());
    ShowTimeout(m_sendTimeout);
}

void dkAuWin::ShowProxy(const wxString& text)
{
    if (auto* label = dynamic_cast<wxStaticText*>(FindWindow(ID_TRANSFER_PROXY)))
        label->SetLabel(text);
}

void dkAuWin::ShowCheckedExchange(const wxString& proxy, int64_t timeoutMs, const std::string& tunnel,
                                  const std::string& request, const std::string& reply)
{
    SetTunnelText(tunnel);
    SetSendText(request.c_str());
    SetResponseText(reply.c_str());
    m_showingCheck = true;
    if (auto* label = dynamic_cast<wxStaticText*>(FindWindow(ID_TIMEOUT_LABEL)))
        label->SetLabel(TimeoutText(timeoutMs));
    // The label shows the text as it is: an address may hold '&'.
    ShowProxy(wxControl::EscapeMnemonics("Checked through " + proxy));
}

void dkAuWin::ClearTexts()
{
    if (auto* box = dynamic_cast<wxTextCtrl*>(FindWindow(ID_SEND_TEXT)))
        box->SetValue(wxString());
    if (auto* box = dynamic_cast<wxTextCtrl*>(FindWindow(ID_RESPONSE_TEXT)))
        box->SetValue(wxString());
    if (auto* box = dynamic_cast<wxTextCtrl*>(FindWindow(ID_TUNNEL_TEXT)))
        box->SetValue(wxString());
    ForgetCheck();
}
