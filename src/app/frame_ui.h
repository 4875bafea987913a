#pragma once

#include <wx/frame.h>
#include <wx/menu.h>

#include <memory>

class dkPanel;
class dkXFile;
class dkFrame;

enum {
    ID_OPEN = 897,
    ID_SAVE = 898,
    ID_SAVE_AS = 899,
    ID_NEW_PROXY = 900,
    ID_UNDO = 901,
    ID_LOAD_SETTINGS = 907,
    ID_SAVE_SETTINGS = 908,
    ID_VERIFY_CERTIFICATES = 909,
    ID_TRUST_CA_FILE = 910,
    ID_FORGET_CA_FILE = 911,
    ID_ALLOW_LEGACY_TLS = 912,
    ID_IMPORT_LIST = 920,
    ID_EXPORT_LIST = 921,
    ID_DELETE_NOT_ANSWERING = 930,
};

inline constexpr const char* DEFAULT_LIST_FILE = "default.xml";
inline constexpr const char* APP_TITLE = "kalvor relayprober";

// The menu bar: File, Edit, Settings, Info.
class dkMenuBar : public wxMenuBar
{
public:
    explicit dkMenuBar(dkFrame* frame);
    void EnableUndo(bool enable);
    // "Forget the trusted CA file" can be chosen only while one is trusted.
    void ShowCaFileTrusted(bool trusted);

    dkFrame* m_frame;
};

// The main window: menu commands, the proxy list file, and the save on close.
class dkFrame : public wxFrame
{
public:
    dkFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~dkFrame() override;

    void EnableUndo();
    void Undo();
    // Deletes the List page's rows whose last check result is not "answered", in one
    // step Undo takes back, and shows the List page. Returns what the user is to be
    // told instead when it cannot (see dkCheckWin::RowsNotAnswering), empty otherwise.
    wxString DeleteRowsNotAnswering();
    // Empty file means "default.xml". SaveList returns false when the file could not be written.
    bool SaveList(const wxString& file);
    int LoadList(const wxString& file);
    // Appends the proxies of a text list to the List page (see dkListCtrl::AppendProxies)
    // and returns what the user is to be told, empty when nothing.
    wxString ImportList(const wxString& path);
    // Writes the List page's rows to path: a text list when the name ends in ".txt"
    // (any case), the list file as Save writes it otherwise. Returns what the user is
    // to be told, empty when nothing.
    wxString ExportList(const wxString& path);
    void SetTitleFile(const wxString& name);

    dkPanel* GetPanel() { return m_panel; }
    dkXFile* GetXFile() { return m_xfile.get(); }
    dkMenuBar* GetMenuBarRp() { return m_menuBar; }

private:
    void OnExit(wxCommandEvent& event);
    void OnNewProxy(wxCommandEvent& event);
    void OnOpen(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnSaveAs(wxCommandEvent& event);
    void OnImportList(wxCommandEvent& event);
    void OnExportList(wxCommandEvent& event);
    void OnUndo(wxCommandEvent& event);
    void OnDeleteNotAnswering(wxCommandEvent& event);
    void OnInfo(wxCommandEvent& event);
    void OnLoadSettings(wxCommandEvent& event);
    void OnSaveSettings(wxCommandEvent& event);
    void OnVerifyCertificates(wxCommandEvent& event);
    void OnAllowLegacyTls(wxCommandEvent& event);
    void OnTrustCaFile(wxCommandEvent& event);
    void OnForgetCaFile(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    // Puts the menu bar in once the frame is on screen: see the constructor.
    void OnShown(wxShowEvent& event);
    void LoadStartList();
    // SaveList with what went wrong in *reason instead of the toolkit's log.
    bool SaveListQuietly(const wxString& file, wxString* reason);

    // Set when an unreadable "default.xml" could not be moved aside at start-up:
    // the program must then never write over it.
    bool m_protectDefaultList = false;

    dkMenuBar* m_menuBar = nullptr;
    dkPanel* m_panel = nullptr;
    std::unique_ptr<dkXFile> m_xfile;

    wxDECLARE_EVENT_TABLE();
};

extern dkFrame* g_mainFrame;

// Lets the list view enable Undo without knowing the frame; does nothing before
// the frame is shown.
void dkEnableFrameUndo();
