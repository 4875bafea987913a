#include "exchange/wait_window_ui.h"

#include "base/byte_text.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(dkWaitWin, wxDialog)
    EVT_BUTTON(ID_WAIT_STOP, dkWaitWin::OnStop)
    EVT_CLOSE(dkWaitWin::OnClose)
wxEND_EVENT_TABLE()

dkWaitWin::dkWaitWin(wxWindow* parent, std::function<void()> onStop)
    : wxDialog(parent, wxID_ANY, "kalvor", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX),
      m_onStop(std::move(onStop))
{
    auto* text = new wxStaticText(this, ID_WAIT_TEXT, WaitText("255.255.255.255:65535", 88000, 65535),
                                  wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    // Sized once for the longest text, so the window does not jump as the seconds count.
    text->SetMinSize(text->GetBestSize());
    auto* stop = new wxButton(this, ID_WAIT_STOP, "Stop");
    stop->SetDefault();

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(text, 0, wxALL, 12);
    column->Add(stop, 0, wxALIGN_CENTRE | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(column);
    SetEscapeId(ID_WAIT_STOP);
}

wxString dkWaitWin::WaitText(const wxString& target, long waitedMs, unsigned timeoutSeconds)
{
    // The target may come from a downloaded list by way of the connection field.
    return wxString::Format(L"Waiting for %s \u2026 %ld s of %u", dkPrintableText(target), waitedMs / 1000,
                            timeoutSeconds);
}

void dkWaitWin::ShowWaited(const wxString& target, long waitedMs, unsigned timeoutSeconds)
{
    if (auto* text = dynamic_cast<wxStaticText*>(FindWindow(ID_WAIT_TEXT))) {
        const wxString label = WaitText(target, waitedMs, timeoutSeconds);
        // Calls within the same second give the same text, and skipping them spares the label a
        // needless repaint.
        if (text->GetLabel() != label)
            text->SetLabel(label);
    }
}

void dkWaitWin::OnStop(wxCommandEvent&)
{
    // The event is not skipped, so wxDialog's own handling of wxID_CANCEL, which would end the
    // dialog, does not run.
    if (m_onStop)
        m_onStop();
}

void dkWaitWin::OnClose(wxCloseEvent& event)
{
    // Closing this window means "stop"; the panel takes it away once the wait has ended.
    if (event.CanVeto())
        event.Veto();
    if (m_onStop)
        m_onStop();
}
