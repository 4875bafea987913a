#pragma once

#include <wx/dialog.h>

#include <functional>

enum {
    ID_WAIT_TEXT = 210,
    ID_WAIT_STOP = wxID_CANCEL,
};

// The small window in front of the main window while a connect or a Send has waited
// for a moment: what it waits for, for how long, and a "Stop" button (Escape too).
class dkWaitWin : public wxDialog
{
public:
    dkWaitWin(wxWindow* parent, std::function<void()> onStop);

    // "Waiting for 127.0.0.1:3128 … 4 s of 80"
    static wxString WaitText(const wxString& target, long waitedMs, unsigned timeoutSeconds);
    void ShowWaited(const wxString& target, long waitedMs, unsigned timeoutSeconds);

private:
    void OnStop(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    std::function<void()> m_onStop;

    wxDECLARE_EVENT_TABLE();
};
