#include "support/ui_support.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/unprivileged.h"

#include "app/frame_ui.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_list_ui.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/weakref.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const std::string EMPTY_LIST_FILE = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ProxyList/>\n";

std::string ListFile(std::initializer_list<const char*> addresses)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ProxyList>\n";
    for (const char* ip : addresses)
        text += std::string("  <Proxy>\n    <IpNr>") + ip +
                "</IpNr>\n    <Port>3128</Port>\n    <Name></Name>\n    <Timeout>80</Timeout>\n"
                "    <KeepAlive>300</KeepAlive>\n  </Proxy>\n";
    return text + "</ProxyList>\n";
}

using dkTestFiles::Read;
using dkTestFiles::Write;

// Counts the errors that reach the toolkit's log while it is the active target; in the
// program each of them would pop up as a dialog of its own.
class ErrorCounter : public wxLog
{
public:
    ErrorCounter() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~ErrorCounter() override { wxLog::SetActiveTarget(m_previous); }
    int m_errors = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            ++m_errors;
    }

private:
    wxLog* m_previous;
};

// The main window in a fresh working folder; what the folder holds before the window
// is built is up to each test.
class FrameListFileTest : public testing::Test
{
protected:
    ~FrameListFileTest() override
    {
        if (m_frame)
            m_frame->Destroy();
        dkFlushEvents();
        g_mainFrame = nullptr;
    }

    void Start()
    {
        m_frame = new dkFrame(APP_TITLE, wxDefaultPosition, wxSize(710, 500));
        m_frame->Show(true);
        dkFlushEvents();
    }
    dkListCtrl* List() { return m_frame->GetPanel()->GetList(); }
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(event);
    }
    void AddRow(const wxString& ip) { List()->InsertRow(-1, dkProxyTexts{ip, "3128", "", "80", "300"}); }
    // Closes as the close box does and lets the deferred destruction run.
    void CloseWindow()
    {
        m_frame->Close(false);
        dkFlushEvents();
    }
    bool UndoEnabled() { return m_frame->GetMenuBar()->GetMenu(1)->IsEnabled(ID_UNDO); }
    static dkExpectDialog<wxMessageDialog> ExpectMessageContaining(std::vector<wxString> parts, int answer = wxID_OK)
    {
        return dkExpectDialog<wxMessageDialog>([parts, answer](wxMessageDialog* box) {
            EXPECT_EQ(box->GetCaption(), "kalvor");
            for (const wxString& part : parts)
                EXPECT_NE(box->GetMessage().Find(part), wxNOT_FOUND)
                    << "\"" << part.utf8_string() << "\" not in \"" << box->GetMessage().utf8_string() << "\"";
            return answer;
        });
    }

    dkTempWorkDir m_dir;
    wxWeakRef<dkFrame> m_frame;
};

TEST_F(FrameListFileTest, FirstStartInAnEmptyFolderShowsNoListAndCloseCreatesTheFile)
{
    Start();
    EXPECT_EQ(List()->GetItemCount(), 0);
    EXPECT_EQ(m_frame->GetTitle(), "kalvor relayprober");
    EXPECT_FALSE(wxFileExists(m_dir.File("default.xml")));
    CloseWindow();
    EXPECT_FALSE(m_frame) << "the window is gone";
    EXPECT_EQ(Read(m_dir.File("default.xml")), EMPTY_LIST_FILE);
}

TEST_F(FrameListFileTest, StartShowsTheDefaultListStriped)
{
    Write(m_dir.File("default.xml"), ListFile({"10.0.0.1", "10.0.0.2"}));
    Start();
    ASSERT_EQ(List()->GetItemCount(), 2);
    EXPECT_EQ(List()->GetItemText(1), "10.0.0.2");
    EXPECT_EQ(List()->GetItemBackgroundColour(1), wxColour(255, 238, 238));
    CloseWindow();
    EXPECT_EQ(Read(m_dir.File("default.xml")), ListFile({"10.0.0.1", "10.0.0.2"}));
}

TEST_F(FrameListFileTest, MalformedDefaultListIsKeptAsBackupAndTheUserIsToldOnce)
{
    const std::string broken = "<ProxyList>\n  <Proxy><IpNr>10.0.0.1</IpNr>\n</ProxyList>\n";
    Write(m_dir.File("default.xml"), broken);
    Write(m_dir.File("default.xml.bak"), "an older backup");
    {
        // One message, no second dialog from the parser's log.
        ErrorCounter log;
        wxTEST_DIALOG(Start(), ExpectMessageContaining({"could not be read", "mismatched tag",
                                                        m_dir.File("default.xml.bak.1")}));
        EXPECT_EQ(log.m_errors, 0);
    }
    EXPECT_EQ(Read(m_dir.File("default.xml.bak.1")), broken);
    EXPECT_EQ(Read(m_dir.File("default.xml.bak")), "an older backup") << "an existing backup is never replaced";
    EXPECT_EQ(List()->GetItemCount(), 0);

    AddRow("10.0.0.7");
    CloseWindow();
    EXPECT_EQ(Read(m_dir.File("default.xml")), ListFile({"10.0.0.7"}));
    EXPECT_EQ(Read(m_dir.File("default.xml.bak.1")), broken);
}

TEST_F(FrameListFileTest, OpenFileWithoutUsableProxyChangesOnlyTheTitle)
{
    Write(m_dir.File("default.xml"), ListFile({"10.0.0.1"}));
    Write(m_dir.File("a.xml"), "<ProxyList><Proxy><Name>no address</Name></Proxy></ProxyList>");
    Write(m_dir.File("b.xml"), ListFile({"10.0.0.2", "10.0.0.3"}));
    Start();
    wxTEST_DIALOG(Command(ID_OPEN), dkExpectFile(m_dir.File("a.xml")));
    EXPECT_EQ(m_frame->GetTitle(), "kalvor relayprober [a.xml]");
    ASSERT_EQ(List()->GetItemCount(), 1);
    EXPECT_EQ(List()->GetItemText(0), "10.0.0.1");

    wxTEST_DIALOG(Command(ID_OPEN), dkExpectFile(m_dir.File("b.xml")));
    EXPECT_EQ(m_frame->GetTitle(), "kalvor relayprober [b.xml]");
    EXPECT_EQ(List()->GetItemCount(), 2);

    wxTEST_DIALOG(Command(ID_OPEN), dkExpectFile(m_dir.File("a.xml"), wxID_CANCEL));
    EXPECT_EQ(m_frame->GetTitle(), "kalvor relayprober [b.xml]") << "a cancelled dialog changes nothing";
}

TEST_F(FrameListFileTest, SaveAfterOpenWritesDefaultXmlAndSaveAsTheChosenFile)
{
    Write(m_dir.File("b.xml"), ListFile({"10.0.0.2"}));
    Start();
    wxTEST_DIALOG(Command(ID_OPEN), dkExpectFile(m_dir.File("b.xml")));
    AddRow("10.0.0.9");
    Command(ID_SAVE);
    EXPECT_EQ(Read(m_dir.File("default.xml")), ListFile({"10.0.0.2", "10.0.0.9"}));
    EXPECT_EQ(Read(m_dir.File("b.xml")), ListFile({"10.0.0.2"}));

    wxTEST_DIALOG(Command(ID_SAVE_AS), dkExpectFile(m_dir.File("c.xml")));
    EXPECT_EQ(Read(m_dir.File("c.xml")), ListFile({"10.0.0.2", "10.0.0.9"}));
    EXPECT_EQ(m_frame->GetTitle(), "kalvor relayprober [b.xml]");
    wxTEST_DIALOG(Command(ID_SAVE_AS), dkExpectFile(m_dir.File("d.xml"), wxID_CANCEL));
    EXPECT_FALSE(wxFileExists(m_dir.File("d.xml")));
}

TEST_F(FrameListFileTest, FailedWritesAreReportedAndLeaveTheOldFile)
{
    Write(m_dir.File("default.xml"), ListFile({"10.0.0.1"}));
    Start();
    for (int i = 0; i < 10; ++i)
        AddRow("10.0.1.1");
    Write(m_dir.File("c.xml"), "old c");
    {
        FileSizeLimit limit(64);
        wxTEST_DIALOG(Command(ID_SAVE), ExpectMessageContaining({"could not be written to \"default.xml\"",
                                                                 "File too large"}));
        wxTEST_DIALOG(Command(ID_SAVE_AS), dkExpectFile(m_dir.File("c.xml")),
                      ExpectMessageContaining({"could not be written to \"" + m_dir.File("c.xml") + "\""}));
    }
    EXPECT_EQ(Read(m_dir.File("default.xml")), ListFile({"10.0.0.1"}));
    EXPECT_EQ(Read(m_dir.File("c.xml")), "old c");
}

TEST_F(FrameListFileTest, CloseWithAFailedSaveAsksAndNoKeepsTheWindowOpen)
{
    Start();
    AddRow("10.0.0.1");
    {
        FileSizeLimit limit(16);
        wxTEST_DIALOG(CloseWindow(), ExpectMessageContaining({"could not be written", "Close anyway"}, wxID_NO));
        ASSERT_TRUE(m_frame) << "no keeps the window";
        EXPECT_EQ(List()->GetItemCount(), 1);
        wxTEST_DIALOG(CloseWindow(), ExpectMessageContaining({"Close anyway"}, wxID_YES));
    }
    EXPECT_FALSE(m_frame);
    EXPECT_FALSE(wxFileExists(m_dir.File("default.xml")));
}

TEST_F(FrameListFileTest, WriteProtectedDefaultListSurvivesSaveAndExitByteForByte)
{
    // The user's own list, made read-only by the user, in a folder the user may write
    // to: renaming a new file over it would succeed, and must not be done.
    const std::string protectedList = ListFile({"10.0.0.1"});
    const std::string path = m_dir.File("default.xml").utf8_string();
    Write(path, protectedList);
    if (dkTestUser::IsRoot()) {
        ASSERT_EQ(chown(path.c_str(), dkTestUser::UnusedId(), dkTestUser::UnusedId()), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(m_dir.Path().utf8_str(), 0777), 0);
    Start();
    AddRow("10.0.0.2");
    {
        dkTestUser::Acting user;
        ASSERT_TRUE(user.Switched());
        wxTEST_DIALOG(Command(ID_SAVE), ExpectMessageContaining({"could not be written to \"default.xml\"",
                                                                 "Permission denied"}));
        wxTEST_DIALOG(Command(wxID_EXIT),
                      ExpectMessageContaining({"could not be written", "Permission denied", "Close anyway"}, wxID_YES));
        dkFlushEvents();
    }
    EXPECT_FALSE(m_frame);
    EXPECT_EQ(Read(path), protectedList);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    wxArrayString files;
    EXPECT_EQ(wxDir::GetAllFiles(m_dir.Path(), &files, "", wxDIR_FILES | wxDIR_HIDDEN), 1u) << "nothing left beside it";
}

TEST_F(FrameListFileTest, UndoIsEnabledByADeleteAndDisabledByUndo)
{
    Write(m_dir.File("default.xml"), ListFile({"10.0.0.1", "10.0.0.2"}));
    Start();
    g_mainFrame = m_frame;
    EXPECT_FALSE(UndoEnabled());
    List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent remove(wxEVT_MENU, ID_DELETE);
    remove.SetEventObject(List());
    List()->ProcessWindowEvent(remove);
    EXPECT_TRUE(UndoEnabled());
    EXPECT_EQ(List()->GetItemCount(), 1);
    Command(ID_UNDO);
    EXPECT_FALSE(UndoEnabled());
    ASSERT_EQ(List()->GetItemCount(), 2);
    EXPECT_EQ(List()->GetItemText(0), "10.0.0.1");
}

TEST_F(FrameListFileTest, PopupExitClosesAndSavesLikeTheMenu)
{
    Start();
    AddRow("10.0.0.4");
    wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
    exit.SetEventObject(List());
    List()->ProcessWindowEvent(exit);
    dkFlushEvents();
    EXPECT_FALSE(m_frame);
    EXPECT_EQ(Read(m_dir.File("default.xml")), ListFile({"10.0.0.4"}));
}

TEST_F(FrameListFileTest, SetTitleFileReplacesWhatAnEarlierCallAppended)
{
    Start();
    struct Case
    {
        const char* title;
        const char* name;
        const char* want;
    };
    for (const Case& c : {Case{"kalvor relayprober", "a.xml", "kalvor relayprober [a.xml]"},
                          Case{"kalvor relayprober [a.xml]", "b.xml", "kalvor relayprober [b.xml]"},
                          Case{"title[x] [y]", "z", "title [z]"}, Case{"[x]", "y", " [y]"}}) {
        m_frame->SetTitle(c.title);
        m_frame->SetTitleFile(c.name);
        EXPECT_EQ(m_frame->GetTitle(), c.want) << c.title;
    }
}

} // namespace
