#pragma once

#include "proxies/proxy.h"

#include <wx/dialog.h>

enum {
    ID_DLG_IPNR = 187,
    ID_DLG_NAME = 188,
    ID_DLG_PORT = 189,
    ID_DLG_TIMEOUT = 190,
    ID_DLG_KEEPALIVE = 191,
};

// The "New proxy" / "Change proxy" dialog: shows five texts and hands them back trimmed.
class dkDiaNeu : public wxDialog, public dkProxy
{
public:
    explicit dkDiaNeu(wxWindow* parent);

    void Prepare(const dkProxy* proxy);
    void SetFieldTexts(const wxString& ipNr, const wxString& port, const wxString& name,
                       const wxString& timeout, const wxString& keepAlive);
    dkProxyTexts GetFieldTexts();
    // "" or why Ok must not take the fields as they are (the IP field's address).
    std::string FieldProblem();

private:
    // Ok with an IP field that is no proxy address says why and keeps the dialog open.
    void OnOk(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};
