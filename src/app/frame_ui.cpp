#include "app/frame_ui.h"

#include "app/about_ui.h"
#include "base/plain_menu_item_ui.h"
#include "base/byte_text.h"
#include "base/data_file.h"
#include "base/log_capture.h"
#include "base/number_text.h"
#include "base/safe_file.h"
#include "check/check_page_ui.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_file.h"
#include "proxies/proxy_list_ui.h"
#include "proxies/text_list.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/nulli.xpm"

dkFrame* g_mainFrame = nullptr;

namespace {

// Moves the file at path aside as "<path>.bak", or "<path>.bak.N" when that name is
// taken; an existing file is never replaced. Returns the new absolute path, or ""
// with the reason in *error.
wxString MoveAside(const wxString& path, wxString* error)
{
    wxFileName name(path);
    // The result is shown to the user, who needs the full path to find the file again.
    name.MakeAbsolute();
    const wxString from = name.GetFullPath();
    for (int n = 0; n < 1000; ++n) {
        const wxString to = from + ".bak" + (n ? wxString::Format(".%d", n) : wxString());
        // RENAME_NOREPLACE makes the test for a taken name and the rename one step, so a file
        // created in between is not lost. For "default.xml" the names tried are "default.xml.bak"
        // (n = 0), "default.xml.bak.1" (n = 1) and so on. When all 1000 are taken, the reason
        // reported is the last EEXIST.
        if (renameat2(AT_FDCWD, from.fn_str(), AT_FDCWD, to.fn_str(), RENAME_NOREPLACE) == 0)
            return to;
        if (errno == EEXIST)
            continue;
        // EINVAL and ENOSYS mean the exclusive rename is not supported here, and the link below is
        // tried under the same name. Another error would not go away with another number, so the
        // search ends.
        if (errno != EINVAL && errno != ENOSYS)
            break;
        // A file system without an exclusive rename: a new link fails when the name exists.
        if (link(from.fn_str(), to.fn_str()) == 0) {
            if (unlink(from.fn_str()) == 0)
                return to;
            // The file now has both names. The new one is taken away again so that a failure
            // leaves the file as it was found; errno is kept because this second unlink may change
            // it.
            const int err = errno;
            unlink(to.fn_str());
            errno = err;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    *error = strerror(errno);
    return wxString();
}

void TellIfAny(const wxString& message)
{
    if (!message.empty())
        wxMessageBox(message, "kalvor", wxOK | wxCENTRE);
}

bool IsTextListName(const wxString& path)
{
    // GetExt gives the ending without its dot, so "LIST.TXT" counts as a text list and a name
    // without an ending does not.
    return wxFileName(path).GetExt().Lower() == "txt";
}

bool IsDefaultList(const wxString& path)
{
    // SameAs compares the full, normalised paths: the default file is recognised when a dialog
    // returns its absolute path, where comparing the strings would miss it.
    return wxFileName(path).SameAs(wxFileName(DEFAULT_LIST_FILE));
}

wxString WriteFailureText(const wxString& shownName, const wxString& reason)
{
    return dkWriteFailureText("The proxy list", shownName, reason);
}

} // namespace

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
    EVT_MENU(ID_IMPORT_LIST, dkFrame::OnImportList)
    EVT_MENU(ID_EXPORT_LIST, dkFrame::OnExportList)
    EVT_MENU(ID_UNDO, dkFrame::OnUndo)
    EVT_MENU(ID_DELETE_NOT_ANSWERING, dkFrame::OnDeleteNotAnswering)
    EVT_MENU(wxID_ABOUT, dkFrame::OnInfo)
    EVT_MENU(ID_LOAD_SETTINGS, dkFrame::OnLoadSettings)
    EVT_MENU(ID_SAVE_SETTINGS, dkFrame::OnSaveSettings)
    EVT_MENU(ID_VERIFY_CERTIFICATES, dkFrame::OnVerifyCertificates)
    EVT_MENU(ID_ALLOW_LEGACY_TLS, dkFrame::OnAllowLegacyTls)
    EVT_MENU(ID_TRUST_CA_FILE, dkFrame::OnTrustCaFile)
    EVT_MENU(ID_FORGET_CA_FILE, dkFrame::OnForgetCaFile)
    EVT_CLOSE(dkFrame::OnClose)
    EVT_SHOW(dkFrame::OnShown)
wxEND_EVENT_TABLE()

dkMenuBar::dkMenuBar(dkFrame* frame) : m_frame(frame)
{
    auto* file = new wxMenu(0);
    file->Append(ID_OPEN, "&Open file...");
    file->AppendSeparator();
    file->Append(ID_SAVE, "&Save");
    file->Append(ID_SAVE_AS, "Save &as..");
    file->AppendSeparator();
    file->Append(ID_IMPORT_LIST, "&Import list..");
    file->Append(ID_EXPORT_LIST, "Ex&port list..");
    file->AppendSeparator();
    file->Append(new dkPlainMenuItem(file, wxID_EXIT, "&Exit"));

    auto* edit = new wxMenu(0);
    edit->Append(ID_NEW_PROXY, "&New proxy");
    edit->Append(ID_UNDO, "&Undo");
    edit->Enable(ID_UNDO, false);
    edit->AppendSeparator();
    edit->Append(ID_DELETE_NOT_ANSWERING, "&Delete rows that did not answer");

    auto* settings = new wxMenu(0);
    settings->Append(ID_LOAD_SETTINGS, "&Load Settings..");
    settings->Append(ID_SAVE_SETTINGS, "Save Se&ttings..");
    settings->AppendSeparator();
    settings->AppendCheckItem(ID_VERIFY_CERTIFICATES, "&Verify server certificates");
    settings->Check(ID_VERIFY_CERTIFICATES, true);
    settings->AppendCheckItem(ID_ALLOW_LEGACY_TLS, "&Allow TLS 1.0 and 1.1");
    settings->Append(ID_TRUST_CA_FILE, "Trust a &CA file..");
    settings->Append(ID_FORGET_CA_FILE, "&Forget the trusted CA file");
    settings->Enable(ID_FORGET_CA_FILE, false);

    auto* info = new wxMenu(0);
    info->Append(new dkPlainMenuItem(info, wxID_ABOUT, "&About..."));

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

void dkMenuBar::ShowCaFileTrusted(bool trusted)
{
    GetMenu(2)->Enable(ID_FORGET_CA_FILE, trusted);
}

dkFrame::dkFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
{
    Create(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "relay_probe_app");
    m_xfile = std::make_unique<dkXFile>();
    m_menuBar = new dkMenuBar(this);
    // Under a window manager the toolkit shows a new frame only once the manager has
    // said how wide its borders are, and GTK then lays the frame out once more at the
    // placeholder size of a pixel or two it had till then: a menu bar cannot fit its
    // four titles into that, and GTK says so on the terminal ("Gtk-CRITICAL **:
    // gtk_distribute_natural_allocation: assertion 'extra_space >= 0' failed"). A
    // hidden menu bar is not laid out: it is shown with the frame.
    m_menuBar->Show(false);
    m_panel = new dkPanel(this);
    m_menuBar->ShowCaFileTrusted(!m_panel->GetTlsOptions().extraCaFile.empty());
    SetIcon(wxICON(nulli));
    LoadStartList();
}

// Defined here, where dkXFile is a complete type; the header only declares it, and the unique_ptr
// could not delete it there.
dkFrame::~dkFrame() = default;

void dkFrame::EnableUndo()
{
    m_menuBar->EnableUndo(true);
}

void dkFrame::Undo()
{
    // Undo goes one step back: the entry is off until the next change to the rows turns it on.
    m_menuBar->EnableUndo(false);
    m_panel->UndoProxy();
}

wxString dkFrame::DeleteRowsNotAnswering()
{
    std::vector<long> rows;
    wxString why;
    // When the check page cannot name the rows, its reason goes to the caller and neither the list
    // nor the Undo entry changes.
    if (!m_panel->GetCheckPage()->RowsNotAnswering(&rows, &why))
        return why;
    m_panel->GetList()->DeleteRows(rows);
    EnableUndo();
    wxNotebook* notebook = m_panel->GetNotebook();
    // The list must itself be a page of the notebook, since FindPage gives -1 for a window that is
    // not.
    notebook->SetSelection(static_cast<size_t>(notebook->FindPage(m_panel->GetList())));
    return wxString();
}

bool dkFrame::SaveList(const wxString& file)
{
    const wxString path = file.empty() ? wxString(DEFAULT_LIST_FILE) : file;
    m_panel->CopyProxies(m_xfile->GetProxyList());
    if (m_protectDefaultList && IsDefaultList(path)) {
        // The rows just copied will not be written, so they are not left behind in m_xfile's list.
        // The message is logged because SaveListQuietly takes its reason from the log.
        m_xfile->GetProxyList()->Clear();
        wxLogError("\"%s\" could not be read at start-up and is kept as it is", DEFAULT_LIST_FILE);
        return false;
    }
    // A negative result is a failure; 0 still counts as saved.
    return m_xfile->SaveProxies(path) >= 0;
}

bool dkFrame::SaveListQuietly(const wxString& file, wxString* reason)
{
    // Must be in place before SaveList runs and still alive when the text is read, or the reason
    // would go to the usual log window.
    dkLogCapture capture;
    const bool saved = SaveList(file);
    *reason = capture.Text();
    return saved;
}

int dkFrame::LoadList(const wxString& file)
{
    const wxString path = file.empty() ? wxString(DEFAULT_LIST_FILE) : file;
    const int n = m_xfile->LoadProxies(path);
    // With a result below 1 the panel keeps the rows it has, so a failed load does not empty the
    // page.
    if (n >= 1)
        m_panel->ShowProxies(m_xfile->GetProxyList());
    return n;
}

wxString dkFrame::ImportList(const wxString& path)
{
    std::string bytes;
    dkReadResult read;
    int err = 0;
    wxString problem;
    {
        // A file over the limit is reported through the log.
        dkLogCapture capture;
        read = dkReadUserFile(path, LIST_FILE_LIMIT, &bytes);
        // Taken at once, because later calls, even the one that builds the text, may change errno.
        err = errno;
        problem = capture.Text();
    }
    if (read != dkReadResult::Ok) {
        if (problem.empty())
            problem = read == dkReadResult::NotAFile ? wxString("it is not a regular file") : wxString(strerror(err));
        return wxString::Format("The list \"%s\" cannot be read: %s", path, problem);
    }
    dkTextList list = dkReadTextList(bytes);
    dkListCtrl* rows = m_panel->GetList();
    std::vector<size_t> knownLines;
    // Proxies already on the page are dropped before the rest is appended. Their count and line
    // numbers go into the report, so the user learns why fewer rows appeared than the file holds.
    const size_t known = dkDropKnownProxies(&list, rows->RowAddresses(), &knownLines);
    const size_t added = rows->AppendProxies(list.proxies);
    if (added > 0)
        EnableUndo();
    const std::string shownName = dkTextToBytes(wxFileName(path).GetFullName());
    return wxString::FromUTF8(dkImportReport(list, added, known, knownLines, shownName));
}

wxString dkFrame::ExportList(const wxString& path)
{
    wxString reason;
    if (!IsTextListName(path))
        return SaveListQuietly(path, &reason) ? wxString() : WriteFailureText(path, reason);
    size_t skipped = 0;
    const std::vector<dkProxyAddress> proxies = m_panel->GetList()->RowAddresses(&skipped);
    bool password = false;
    for (const dkProxyAddress& proxy : proxies)
        password = password || proxy.hasCredentials;
    bool written = false;
    {
        dkLogCapture capture;
        written = dkWriteFileAtomically(path, dkWriteTextList(proxies),
                                        password ? dkFileAccess::OwnerOnly : dkFileAccess::AsBefore);
        reason = capture.Text();
    }
    if (!written)
        return WriteFailureText(path, reason);
    if (skipped == 0)
        return wxString();
    return wxString::Format("%s %s written to \"%s\". %s %s not written: %s not a proxy address with a port.",
                            dkGroupedNumber(proxies.size()), proxies.size() == 1 ? "proxy was" : "proxies were",
                            wxFileName(path).GetFullName(), dkGroupedNumber(skipped),
                            skipped == 1 ? "row was" : "rows were", skipped == 1 ? "its texts are" : "their texts are");
}

void dkFrame::LoadStartList()
{
    wxString reason;
    {
        // The parser's own report would pop up as a second dialog; it goes into ours.
        dkLogCapture capture;
        LoadList("");
        reason = capture.Text();
    }
    // Any other result ends here without a message, even if something was logged.
    if (m_xfile->LastLoadResult() != dkXFile::LoadResult::Unreadable)
        return;

    // The file is the user's list, only damaged or locked: the save on close must
    // not destroy it, so it is moved aside first.
    wxString text = wxString::Format("The proxy list \"%s\" could not be read", DEFAULT_LIST_FILE);
    if (!reason.empty())
        text += ":\n" + reason;
    wxString error;
    const wxString backup = MoveAside(DEFAULT_LIST_FILE, &error);
    if (!backup.empty()) {
        text += wxString::Format(".\n\nYour file has been kept, unchanged, as\n%s\n\n"
                                 "The list starts empty. Closing the window writes a new \"%s\".",
                                 backup, DEFAULT_LIST_FILE);
    } else {
        // Stays set as long as the window lives. Save and the save on close then fail with a
        // message, while saving under another name still works.
        m_protectDefaultList = true;
        text += wxString::Format(".\n\nIt could not be kept under another name (%s), so the program will "
                                 "not write over it. Use \"Save as..\" to keep the list in another file.",
                                 error);
    }
    wxMessageBox(text, "kalvor", wxOK | wxCENTRE);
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
    // A downloaded list's name may hold a direction override that turns it around.
    SetTitle(title + " [" + dkPrintableText(name) + "]");
}

void dkFrame::OnExit(wxCommandEvent&)
{
    // Goes through OnClose like the window's own close button, so the list is saved and the close
    // can still be vetoed.
    Close(false);
}

void dkFrame::OnNewProxy(wxCommandEvent&)
{
    // Commands that add, remove or replace rows ask this first, and before any dialog, so that the
    // rows stay put under a running check. Saving and exporting do not ask.
    if (m_panel->RefusedDuringCheck())
        return;
    m_panel->NewProxy();
}

void dkFrame::OnOpen(wxCommandEvent&)
{
    if (m_panel->RefusedDuringCheck())
        return;
    const wxString path = wxFileSelector("Open file", "", "", "", "XML files (*.xml )|*.xml", 0, nullptr);
    if (path.empty())
        return;
    // SetPath has to run before LoadList, which gets the full path back from m_xfile.
    SetTitleFile(m_xfile->SetPath(path));
    LoadList(m_xfile->GetFullPath());
}

void dkFrame::OnSave(wxCommandEvent&)
{
    wxString reason;
    // The empty name stands for "default.xml", whichever file was opened last.
    if (!SaveListQuietly("", &reason))
        wxMessageBox(WriteFailureText(DEFAULT_LIST_FILE, reason), "kalvor", wxOK | wxCENTRE);
}

void dkFrame::OnSaveAs(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Save file", wxGetCwd(), DEFAULT_LIST_FILE, "XML files ( *.xml )|*.xml", wxFD_SAVE,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    wxString reason;
    if (!SaveListQuietly(dialog.GetPath(), &reason))
        wxMessageBox(WriteFailureText(dialog.GetPath(), reason), "kalvor", wxOK | wxCENTRE);
}

void dkFrame::OnImportList(wxCommandEvent&)
{
    if (m_panel->RefusedDuringCheck())
        return;
    wxFileDialog dialog(this, "Import list", wxGetCwd(), "", "Text lists (*.txt)|*.txt|All files|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    TellIfAny(ImportList(dialog.GetPath()));
}

void dkFrame::OnExportList(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Export list", wxGetCwd(), "", "Text lists (*.txt)|*.txt|XML files (*.xml)|*.xml",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The ending of the name picks the format, not the filter chosen in the dialog.
    TellIfAny(ExportList(dialog.GetPath()));
}

void dkFrame::OnUndo(wxCommandEvent&)
{
    // Undo puts a row back and so moves every row below it.
    if (m_panel->RefusedDuringCheck())
        return;
    Undo();
}

void dkFrame::OnDeleteNotAnswering(wxCommandEvent&)
{
    if (m_panel->RefusedDuringCheck())
        return;
    TellIfAny(DeleteRowsNotAnswering());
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

void dkFrame::OnVerifyCertificates(wxCommandEvent& event)
{
    // The toolkit has flipped the tick before the event arrives, so IsChecked is the new state.
    m_panel->SetVerifyCertificates(event.IsChecked());
}

void dkFrame::OnAllowLegacyTls(wxCommandEvent& event)
{
    m_panel->SetAllowLegacyTls(event.IsChecked());
}

void dkFrame::OnTrustCaFile(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Trust a CA file", "", "", "PEM certificates (*.pem;*.crt)|*.pem;*.crt|All files|*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    const std::string problem = m_panel->TrustCaFile(dkTextToBytes(dialog.GetPath()));
    // Turned on even when a problem is reported, so the user can still choose to forget the file.
    m_menuBar->ShowCaFileTrusted(true);
    if (!problem.empty())
        wxMessageBox(dkBytesToText("The CA file cannot be used: " + problem), "kalvor", wxOK | wxCENTRE);
}

void dkFrame::OnForgetCaFile(wxCommandEvent&)
{
    m_panel->ForgetCaFile();
    m_menuBar->ShowCaFileTrusted(false);
}

void dkFrame::OnShown(wxShowEvent& event)
{
    event.Skip();
    if (!event.IsShown() || m_menuBar->IsShown())
        return;
    m_menuBar->Show(true);
    // The client area has lost the menu bar's height.
    SendSizeEvent();
}

void dkFrame::OnClose(wxCloseEvent& event)
{
    // A running check ends here; its results so far stay on the List page and are saved with it.
    m_panel->StopCheck();
    if (m_panel->IsExchanging()) {
        // The exchange still waits for the network: it is stopped, and the panel
        // closes the window as soon as it has ended.
        m_panel->CloseAfterExchange();
        // A forced close cannot be vetoed. In both cases the window is not destroyed here, since
        // the panel closes it later.
        if (event.CanVeto())
            event.Veto();
        return;
    }
    wxString reason;
    if (!SaveListQuietly("", &reason)) {
        const int answer = wxMessageBox(WriteFailureText(DEFAULT_LIST_FILE, reason) +
                                            "\n\nClose anyway and lose the changes to the list?",
                                        "kalvor", wxYES_NO | wxCENTRE);
        // Yes gives up the changes. After a forced close the answer makes no difference and the
        // window goes.
        if (answer != wxYES && event.CanVeto()) {
            event.Veto();
            return;
        }
    }
    // The toolkit deletes a frame only once its pending events are done, so this handler can still
    // return.
    Destroy();
}
