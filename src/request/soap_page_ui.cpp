#include "request/soap_page_ui.h"

#include "base/byte_text.h"
#include "base/data_file.h"
#include "base/safe_file.h"
#include "exchange/connection.h"
#include "exchange/panel_ui.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

const char* const DATA_FILE_WILDCARD = "XML and text files (*.xml;*.txt)|*.xml;*.txt";

const char* const ENVELOPE_TEMPLATE =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" >\n"
    " <soap:Body>\n"
    " </soap:Body>\n"
    "</soap:Envelope>";

wxTextCtrl* TextField(const wxWindow* page, int id)
{
    return static_cast<wxTextCtrl*>(page->FindWindow(id));
}

} // namespace

wxBEGIN_EVENT_TABLE(dkSoaWin, dkLazyPage)
    EVT_RADIOBOX(ID_USE_MODE, dkSoaWin::OnUseMode)
    EVT_BUTTON(ID_LOAD_DATA, dkSoaWin::OnLoadData)
    EVT_BUTTON(ID_SAVE_DATA, dkSoaWin::OnSaveData)
    EVT_BUTTON(ID_PUT_TEXT, dkSoaWin::OnPutText)
wxEND_EVENT_TABLE()

dkSoaWin::dkSoaWin(wxWindow* parent, dkTransData* transData)
    : dkLazyPage(parent, ID_SOAP_PAGE), m_TransData(transData)
{
    SetBackgroundColour(wxColour(204, 255, 187));
    m_DataDir = wxGetCwd();
}

void dkSoaWin::Build()
{
    const wxString modes[] = {"Proxy", "SOAP"};
    auto* useMode = new wxRadioBox(this, ID_USE_MODE, "&Use mode", wxDefaultPosition, wxDefaultSize,
                                   WXSIZEOF(modes), modes, 1, wxRA_SPECIFY_COLS);
    useMode->SetSelection(m_TransData->m_mode == MODE_SOAP ? 1 : 0);

    auto* dataBox = new wxStaticBox(this, wxID_ANY, "&Data -file  or XML-SOAP-file", wxDefaultPosition,
                                    wxDefaultSize, 0);
    auto* dataFile = new wxTextCtrl(this, ID_DATA_FILE, "", wxDefaultPosition, wxDefaultSize, 0);
    dataFile->SetMinSize(wxSize(250, -1));
    auto* load = new wxButton(this, ID_LOAD_DATA, "Load", wxDefaultPosition, wxDefaultSize, 0);
    auto* save = new wxButton(this, ID_SAVE_DATA, "Save", wxDefaultPosition, wxDefaultSize, 0);

    auto* soapBox = new wxStaticBox(this, wxID_ANY, "&SOAP", wxDefaultPosition, wxDefaultSize, 0);
    auto* actionCaption = new wxStaticText(this, wxID_ANY, "SOAP-action:", wxDefaultPosition, wxDefaultSize, 0);
    auto* action = new wxTextCtrl(this, ID_SOAP_ACTION, "", wxDefaultPosition, wxDefaultSize, 0);
    auto* putText = new wxButton(this, ID_PUT_TEXT, "Put this text to data window ", wxDefaultPosition,
                                 wxDefaultSize, 0);
    auto* envelope = new wxTextCtrl(this, ID_SOAP_TEMPLATE, ENVELOPE_TEMPLATE, wxDefaultPosition,
                                    wxDefaultSize, wxTE_MULTILINE);
    envelope->SetMinSize(wxSize(-1, 120));

    // In a horizontal row the toolkit ignores (and warns about) vertical alignment
    // next to wxEXPAND and any horizontal alignment, so those flags are left out.
    auto* topRow = new wxBoxSizer(wxHORIZONTAL);
    topRow->SetMinSize(wxSize(400, -1));
    topRow->Add(useMode, 0, wxEXPAND);
    topRow->Add(30, -1);
    auto* dataGroup = new wxStaticBoxSizer(dataBox, wxVERTICAL);
    dataGroup->SetMinSize(wxSize(300, -1));
    dataGroup->Add(5, 5);
    dataGroup->Add(dataFile, 0, wxALIGN_CENTER);
    dataGroup->Add(10, 10);
    auto* buttons = new wxGridSizer(2, 5, 5);
    buttons->Add(load, 0, wxALIGN_CENTER);
    buttons->Add(save, 1, wxALIGN_CENTER);
    dataGroup->Add(buttons, 0, wxEXPAND);
    dataGroup->Add(5, 5);
    topRow->Add(dataGroup, 0);

    auto* actionRow = new wxBoxSizer(wxHORIZONTAL);
    actionRow->SetMinSize(wxSize(350, -1));
    actionRow->Add(20, -1);
    actionRow->Add(actionCaption, 0);
    actionRow->Add(10, -1);
    actionRow->Add(action, 1, wxEXPAND);

    auto* soapGroup = new wxStaticBoxSizer(soapBox, wxVERTICAL);
    soapGroup->SetMinSize(wxSize(400, -1));
    soapGroup->Add(5, 5);
    soapGroup->Add(actionRow, 0, wxALIGN_CENTER);
    soapGroup->Add(8, 8);
    soapGroup->Add(putText, 1, wxEXPAND);
    soapGroup->Add(2, 2);
    soapGroup->Add(envelope, 0, wxEXPAND | wxFIXED_MINSIZE);
    soapGroup->Add(10, 10);

    // What every request carries besides its body, whatever the use mode: the method
    // is beside Send, these lines beside the use mode.
    auto* headerBox = new wxStaticBox(this, wxID_ANY, "&Header lines", wxDefaultPosition, wxDefaultSize, 0);
    auto* headers = new wxTextCtrl(this, ID_HEADER_LINES, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    headers->SetToolTip("One \"Name: value\" a line: it replaces the request's line of that name, or is added "
                        "before the blank line. \"Name:\" alone leaves the request's line of that name out.");
    auto* crlf = new wxCheckBox(this, ID_CRLF, "CR LF line ends", wxDefaultPosition, wxDefaultSize, 0);
    crlf->SetToolTip("The request line and the header lines end in CR LF; the body is sent as it is.");
    auto* headerGroup = new wxStaticBoxSizer(headerBox, wxVERTICAL);
    headerGroup->Add(headers, 1, wxEXPAND);
    headerGroup->Add(4, 4);
    headerGroup->Add(crlf, 0);
    headerGroup->Add(4, 4);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(10, 10);
    column->Add(topRow, 0, wxALIGN_CENTER);
    column->Add(5, 5);
    column->Add(soapGroup, 0, wxALIGN_CENTER);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(10, -1);
    row->Add(column, 0);
    row->Add(10, -1);
    auto* side = new wxBoxSizer(wxVERTICAL);
    side->Add(10, 10);
    side->Add(headerGroup, 1, wxEXPAND);
    side->Add(10, 10);
    row->Add(side, 1, wxEXPAND);
    row->Add(10, -1);
    SetSizer(row, true);
}

// Until the page is built its fields are what a fresh page shows: empty.
wxString dkSoaWin::GetDataFileName()
{
    return IsBuilt() ? TextField(this, ID_DATA_FILE)->GetValue() : wxString();
}

wxString dkSoaWin::GetDataDir()
{
    return m_DataDir;
}

wxString dkSoaWin::GetSoapAction()
{
    return IsBuilt() ? TextField(this, ID_SOAP_ACTION)->GetValue() : wxString();
}

void dkSoaWin::SetDataFileName(const wxString& name)
{
    EnsureBuilt();
    TextField(this, ID_DATA_FILE)->SetValue(name);
}

void dkSoaWin::SetSoapAction(const wxString& action)
{
    EnsureBuilt();
    TextField(this, ID_SOAP_ACTION)->SetValue(action);
}

wxString dkSoaWin::GetHeaderText() const
{
    return IsBuilt() ? TextField(this, ID_HEADER_LINES)->GetValue() : wxString();
}

void dkSoaWin::SetHeaderText(const wxString& text)
{
    EnsureBuilt();
    TextField(this, ID_HEADER_LINES)->SetValue(text);
}

bool dkSoaWin::GetCrLf() const
{
    return IsBuilt() && static_cast<wxCheckBox*>(FindWindow(ID_CRLF))->GetValue();
}

void dkSoaWin::SetCrLf(bool crlf)
{
    EnsureBuilt();
    static_cast<wxCheckBox*>(FindWindow(ID_CRLF))->SetValue(crlf);
}

void dkSoaWin::SyncUseMode()
{
    EnsureBuilt();
    // Only the radio box follows; the Save proposal keeps what the user last picked.
    static_cast<wxRadioBox*>(FindWindow(ID_USE_MODE))->SetSelection(m_TransData->m_mode == MODE_SOAP ? 1 : 0);
}

void dkSoaWin::LoadDataFile(const wxString& dir)
{
    m_DataDir = dir;
    const wxString name = GetDataFileName();
    if (name.empty())
        return;
    const wxString path = ResolveDataPath(name);
    if (path.empty())
        return;
    std::string bytes;
    if (dkReadUserFile(path, DATA_FILE_LIMIT, &bytes) != dkReadResult::Ok)
        return;
    wxString text = dkBytesToText(dkDataFromFileBytes(bytes));
    m_TransData->DataText(text, true);
}

void dkSoaWin::OnUseMode(wxCommandEvent& event)
{
    const int mode = event.GetSelection() == 1 ? MODE_SOAP : MODE_PROXY;
    m_SoapSelected = mode == MODE_SOAP;
    m_TransData->SetMode(mode);
}

void dkSoaWin::OnLoadData(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Load file", "", "soap.xml", DATA_FILE_WILDCARD, wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxFileName chosen(dialog.GetPath());
    SetDataFileName(chosen.GetFullName());
    LoadDataFile(chosen.GetPath(wxPATH_GET_VOLUME));
}

void dkSoaWin::OnSaveData(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Save file", wxGetCwd(), m_SoapSelected ? "soap.xml" : "datas.txt",
                        DATA_FILE_WILDCARD, wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxFileName chosen(dialog.GetPath());
    m_DataDir = chosen.GetPath(wxPATH_GET_VOLUME);
    wxString text;
    m_TransData->DataText(text, false);
    // A failed write is reported by the toolkit's log; the old file stays as it was.
    dkWriteFileAtomically(chosen.GetFullPath(), dkFileBytesFromData(dkTextToBytes(text)));
    SetDataFileName(chosen.GetFullName());
}

void dkSoaWin::OnPutText(wxCommandEvent&)
{
    wxString text = TextField(this, ID_SOAP_TEMPLATE)->GetValue();
    m_TransData->DataText(text, true);
}
