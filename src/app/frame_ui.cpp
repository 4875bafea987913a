#include "app/frame_ui.h"

#include "app/about_ui.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_file.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>

#include "app/nulli.xpm"

dkFrame* g_mainFrame = nullptr;

void dkEnableFrameUndo()
{
    if (g_mainFrame)
        g_mainFrame->EnableUndo();
}

wxBEGIN_EVENT_TABLE(dkFrame, wxFrame)
    EVT_MENU(wxID_EXIT, dkFrame::OnExit)
    EVT_MENU(ID_NEW_PROXY, dkFrame::OnNewProxy)
    EVT_MENU(ID_OPEN, dkFrame::OnOpen)
    EVT_MENU(ID_SAVE, dkFrame::OnSave)
    EVT_MENU(ID_SAVE_AS, dkFrame::OnSaveAs)
    EVT_MENU(ID_UNDO, dkFrame::OnUndo)
    EVT_MENU(wxID_ABOUT, dkFrame::OnInfo)
    EVT_MENU(ID_LOAD_SETTINGS, dkFrame::OnLoadSettings)
    EVT_MENU(ID_SAVE_SETTINGS, dkFrame::OnSaveSettings)
    EVT_CLOSE(dkFrame::OnClose)
wxEND_EVENT_TABLE()

dkMenuBar::dkMenuBar(dkFrame* frame) : m_frame(frame)
{
    auto* file = new wxMenu(0);
    file->Append(ID_OPEN, "&Open file...");
    file->AppendSeparator();
    file->Append(ID_SAVE, "&Save");
    file->Append(ID_SAVE_AS, "Save &as..");
    file->AppendSeparator();
    file->Append(wxID_EXIT, "&Exit");

    auto* edit = new wxMenu(0);
    edit->Append(ID_NEW_PROXY, "&New proxy");
    edit->Append(ID_UNDO, "&Undo");
    edit->Enable(ID_UNDO, false);

    auto* settings = new wxMenu(0);
    settings->Append(ID_LOAD_SETTINGS, "&Load Settings..");
    settings->Append(ID_SAVE_SETTINGS, "Save Se&ttings..");

    auto* info = new wxMenu(0);
    info->Append(wxID_ABOUT, "&About...");

    Append(file, "&File");
    Append(edit, "&Edit");
    Append(settings, "&Settings");
    Append(info, "&Info");
    m_frame->SetMenuBar(this);
}

void dkMenuBar::EnableUndo(bool enable)
{
    GetMenu(1)->Enable(ID_UNDO, enable);
}

dkFrame::dkFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
{
    Create(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "relay_probe_app");
    m_xfile = std::make_unique<dkXFile>();
    m_menuBar = new dkMenuBar(this);
    m_panel = new dkPanel(this);
    SetIcon(wxICON(nulli));
    LoadStartList();
}

dkFrame::~dkFrame() = default;

void dkFrame::EnableUndo()
{
    m_menuBar->EnableUndo(true);
}

void dkFrame::Undo()
{
    m_menuBar->EnableUndo(false);
    m_panel->UndoProxy();
}

bool dkFrame::SaveList(const wxString& file)
{
    const wxString path = file.empty() ? wxString(DEFAULT_LIST_FILE) : file;
    m_panel->CopyProxies(m_xfile->GetProxyList());
    return m_xfile->SaveProxies(path) >= 0;
}

int dkFrame::LoadList(const wxString& file)
{
    const wxString path = file.empty() ? wxString(DEFAULT_LIST_FILE) : file;
    const int n = m_xfile->LoadProxies(path);
    if (n >= 1)
        m_panel->ShowProxies(m_xfile->GetProxyList());
    return n;
}

void dkFrame::LoadStartList()
{
    LoadList("");
}

void dkFrame::SetTitleFile(const wxString& name)
{
    wxString title = GetTitle();
    const int bracket = title.Find('[');
    if (bracket != wxNOT_FOUND) {
        size_t cut = static_cast<size_t>(bracket);
        if (cut > 0 && title[cut - 1] == ' ')
            --cut;
        title.Truncate(cut);
    }
    SetTitle(title + " [" + name + "]");
}

void dkFrame::OnExit(wxCommandEvent&)
{
    Close(false);
}

void dkFrame::OnNewProxy(wxCommandEvent&)
{
    m_panel->NewProxy();
}

void dkFrame::OnOpen(wxCommandEvent&)
{
    const wxString path = wxFileSelector("Open file", "", "", "", "XML files (*.xml )|*.xml", 0, nullptr);
    if (path.empty())
        return;
    SetTitleFile(m_xfile->SetPath(path));
    LoadList(m_xfile->GetFullPath());
}

void dkFrame::OnSave(wxCommandEvent&)
{
    if (!SaveList(""))
        wxMessageBox(wxString::Format("The proxy list could not be written to \"%s\".", DEFAULT_LIST_FILE),
                     "kalvor", wxOK | wxCENTRE);
}

void dkFrame::OnSaveAs(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Save file", wxGetCwd(), DEFAULT_LIST_FILE, "XML files ( *.xml )|*.xml", wxFD_SAVE,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (!SaveList(dialog.GetPath()))
        wxMessageBox(wxString::Format("The proxy list could not be written to \"%s\".", dialog.GetPath()),
                     "kalvor", wxOK | wxCENTRE);
}

void dkFrame::OnUndo(wxCommandEvent&)
{
    Undo();
}

void dkFrame::OnInfo(wxCommandEvent&)
{
    dkShowAboutBox(this);
}

void dkFrame::OnLoadSettings(wxCommandEvent&)
{
    m_panel->TransferSettings(true);
}

void dkFrame::OnSaveSettings(wxCommandEvent&)
{
    m_panel->TransferSettings(false);
}

void dkFrame::OnClose(wxCloseEvent& event)
{
    if (m_panel->IsExchanging()) {
        // The exchange still waits for the network; the panel closes the window
        // once it has ended.
        m_panel->CloseAfterExchange();
        if (event.CanVeto())
            event.Veto();
        return;
    }
    if (!SaveList("")) {
        const int answer = wxMessageBox(
            wxString::Format("The proxy list could not be written to \"%s\".\n"
                             "Close anyway and lose the changes to the list?",
                             DEFAULT_LIST_FILE),
            "kalvor", wxYES_NO | wxCENTRE);
        if (answer != wxYES && event.CanVeto()) {
            event.Veto();
            return;
        }
    }
    Destroy();
}
