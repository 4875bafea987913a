#include "proxies/proxy_dialog_ui.h"

#include "base/byte_text.h"
#include "base/defaults.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Below these the dialog shows the defaults instead of the record's values.
const uint16_t SHOWN_TIMEOUT_ABOVE = 10;

wxTextCtrl* AddField(wxWindow* parent, int id, int minWidth)
{
    auto* field = new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, 0);
    // With 0 no minimum is set and the width is left to the sizer; the -1 leaves the height at the
    // control's own default.
    if (minWidth > 0)
        field->SetMinSize(wxSize(minWidth, -1));
    return field;
}

} // namespace

// Cancel has no entry here, so wxDialog's own handling closes the dialog without any check of the
// fields.
wxBEGIN_EVENT_TABLE(dkDiaNeu, wxDialog)
    EVT_BUTTON(wxID_OK, dkDiaNeu::OnOk)
wxEND_EVENT_TABLE()

dkDiaNeu::dkDiaNeu(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "New proxy", wxPoint(150, 200), wxSize(360, 190), wxDEFAULT_DIALOG_STYLE, "dialog")
{
    SetBackgroundColour(wxColour(255, 136, 255));

    // The order of creation is also the order in which Tab moves through the controls. The dialog
    // is their parent and destroys them.
    auto* ipLabel = new wxStaticText(this, wxID_ANY, " Ip-Nummer:");
    wxTextCtrl* ipField = AddField(this, ID_DLG_IPNR, 150);
    auto* portLabel = new wxStaticText(this, wxID_ANY, " Port:");
    wxTextCtrl* portField = AddField(this, ID_DLG_PORT, 80);
    auto* nameLabel = new wxStaticText(this, wxID_ANY, " Name:");
    wxTextCtrl* nameField = AddField(this, ID_DLG_NAME, 0);
    auto* timeoutLabel = new wxStaticText(this, wxID_ANY, " Timeout [s]:");
    wxTextCtrl* timeoutField = AddField(this, ID_DLG_TIMEOUT, 0);
    auto* keepAliveLabel = new wxStaticText(this, wxID_ANY, " Keep alive [ms]:");
    wxTextCtrl* keepAliveField = AddField(this, ID_DLG_KEEPALIVE, 0);
    auto* okButton = new wxButton(this, wxID_OK, "Ok");
    auto* cancelButton = new wxButton(this, wxID_CANCEL, "Cancel");

    portField->SetValue(DEFAULT_PROXY_PORT);
    timeoutField->SetValue(wxString::Format("%d", DEFAULT_TIMEOUT_SECONDS));
    keepAliveField->SetValue(wxString::Format("%d", DEFAULT_KEEP_ALIVE_MS));

    // A grid sizer fills row by row, so each label must be added just before its field.
    auto* addressGrid = new wxGridSizer(2, 2, 5, 5);
    addressGrid->Add(ipLabel);
    addressGrid->Add(ipField);
    addressGrid->Add(portLabel);
    addressGrid->Add(portField);

    auto* timesGrid = new wxGridSizer(1, 4, 5, 5);
    timesGrid->Add(timeoutLabel);
    timesGrid->Add(timeoutField, 0, wxEXPAND);
    timesGrid->Add(keepAliveLabel);
    timesGrid->Add(keepAliveField, 0, wxEXPAND);

    auto* buttonGrid = new wxGridSizer(1, 2, 5, 5);
    buttonGrid->Add(okButton, 0, wxALIGN_CENTER);
    buttonGrid->Add(cancelButton, 0, wxALIGN_CENTER);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(3, 3);
    column->Add(addressGrid, 0, wxEXPAND);
    column->Add(nameLabel);
    column->Add(nameField, 0, wxEXPAND);
    column->Add(4, 4);
    column->Add(timesGrid, 0, wxEXPAND);
    column->Add(6, 6);
    column->Add(10, 10);
    column->Add(buttonGrid, 0, wxEXPAND);
    // The dialog keeps its fixed size; the sizer only arranges the controls in it.
    SetSizer(column, true);
}

// A null proxy means a new record and leaves the defaults in place.
void dkDiaNeu::Prepare(const dkProxy* proxy)
{
    wxString title = "New proxy";
    wxString ipNr;
    wxString port = DEFAULT_PROXY_PORT;
    wxString name;
    wxString timeout = wxString::Format("%d", DEFAULT_TIMEOUT_SECONDS);
    wxString keepAlive = wxString::Format("%d", DEFAULT_KEEP_ALIVE_MS);
    if (proxy) {
        title = "Change proxy";
        name = proxy->m_Name;
        // Address, port and name are shown as stored, so an empty port replaces the default one;
        // only the two times fall back.
        port = proxy->m_Port;
        ipNr = proxy->m_IpNr;
        // The limit itself is excluded: a stored 10 shows the default, 11 shows 11. The keep-alive
        // test below includes its minimum.
        if (proxy->m_Timeout > SHOWN_TIMEOUT_ABOVE)
            timeout = wxString::Format("%d", proxy->m_Timeout);
        if (proxy->m_KeepAlive >= MIN_KEEP_ALIVE_MS)
            keepAlive = wxString::Format("%d", proxy->m_KeepAlive);
    }
    SetTitle(title);
    SetFieldTexts(ipNr, port, name, timeout, keepAlive);
}

void dkDiaNeu::SetFieldTexts(const wxString& ipNr, const wxString& port, const wxString& name,
                             const wxString& timeout, const wxString& keepAlive)
{
    const std::pair<int, const wxString*> fields[] = {{ID_DLG_IPNR, &ipNr},
                                                      {ID_DLG_PORT, &port},
                                                      {ID_DLG_NAME, &name},
                                                      {ID_DLG_TIMEOUT, &timeout},
                                                      {ID_DLG_KEEPALIVE, &keepAlive}};
    // An id without a text control is skipped, and the other fields are still set.
    for (const auto& [id, text] : fields)
        if (auto* field = wxDynamicCast(FindWindow(id), wxTextCtrl))
            field->SetValue(*text);
}

namespace {

wxString FieldValue(wxWindow* dialog, int id)
{
    auto* field = wxDynamicCast(dialog->FindWindow(id), wxTextCtrl);
    return field ? field->GetValue() : wxString();
}

} // namespace

dkProxyTexts dkDiaNeu::GetFieldTexts()
{
    return dkSplitFieldTexts(FieldValue(this, ID_DLG_IPNR), FieldValue(this, ID_DLG_PORT),
                             FieldValue(this, ID_DLG_NAME), FieldValue(this, ID_DLG_TIMEOUT),
                             FieldValue(this, ID_DLG_KEEPALIVE));
}

// Only address and port are passed on, so the content of the name and time fields cannot hold up
// Ok.
std::string dkDiaNeu::FieldProblem()
{
    std::string why;
    dkSplitFieldTexts(FieldValue(this, ID_DLG_IPNR), FieldValue(this, ID_DLG_PORT), wxString(), wxString(),
                      wxString(), &why);
    return why;
}

void dkDiaNeu::OnOk(wxCommandEvent& event)
{
    const std::string why = FieldProblem();
    if (why.empty()) {
        // Skip hands the event on to wxDialog, which ends the dialog with wxID_OK; without it Ok
        // would do nothing.
        event.Skip();
        return;
    }
    wxMessageBox(dkBytesToText(dkPrintableUtf8(why)), "kalvor", wxOK | wxCENTRE);
}
