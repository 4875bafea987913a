// Start-up: the application object, the main window and its menu bar.
#include "support/ui_support.h"

#include "support/file_bytes.h"

#include "app/app_ui.h"
#include "app/frame_ui.h"
#include "exchange/panel_ui.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sysopt.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Keeps every message logged while it lives.
class LogRecorder : public wxLog
{
public:
    // SetActiveTarget returns the old target without deleting it, so the destructor can put it
    // back. Recorders must end in the reverse order of their creation, or a dead one would become
    // active again.
    LogRecorder() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogRecorder() override { wxLog::SetActiveTarget(m_previous); }

    std::vector<std::string> m_messages;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        // Lower levels are graver: fatal errors, errors, warnings and messages are kept, while
        // status, verbose, debug and trace output is dropped.
        if (level <= wxLOG_Message)
            m_messages.push_back(msg.utf8_string());
    }

private:
    wxLog* m_previous;
};

class AppTest : public testing::Test
{
protected:
    ~AppTest() override
    {
        // The weak reference is null when the test has already closed the window, as the Exit test
        // does. Otherwise Destroy only schedules the deletion, and the events flushed next carry
        // it out while the fixture's members still exist.
        if (m_frame)
            m_frame->Destroy();
        dkFlushEvents();
        g_mainFrame = nullptr;
    }

    // Runs the program's own start-up on an application object of its own, then
    // gives the toolkit back the one the tests run on.
    void StartLikeTheProgram()
    {
        // A new application object makes itself the toolkit's current instance, so the tests' own
        // must be remembered before dkApp is constructed and put back once it is gone.
        wxAppConsole* const testApp = wxApp::GetInstance();
        {
            dkApp app;
            LogRecorder log;
            EXPECT_TRUE(app.OnInit());
            EXPECT_EQ(app.GetVendorName(), "kalvor");
            EXPECT_EQ(app.GetAppName(), "Vantul");
            // Copied here because the recorder ends with this scope.
            m_startLog = log.m_messages;
        }
        wxApp::SetInstance(testApp);
        m_frame = g_mainFrame;
        // A second recorder catches what is logged only when the pending events run, so m_startLog
        // covers OnInit and the first events after it.
        LogRecorder log;
        dkFlushEvents();
        m_startLog.insert(m_startLog.end(), log.m_messages.begin(), log.m_messages.end());
    }

    // Declared first and so destroyed last, after the window is gone.
    dkTempWorkDir m_dir;
    wxWeakRef<dkFrame> m_frame;
    std::vector<std::string> m_startLog;
};

} // namespace

TEST_F(AppTest, StartOpensTheTitledWindowWithItsIconAndNoMessages)
{
    StartLikeTheProgram();

    ASSERT_TRUE(m_frame);
    EXPECT_TRUE(m_frame->IsShown());
    EXPECT_EQ(m_frame->GetTitle(), "kalvor relayprober");
    EXPECT_EQ(m_frame->GetName(), "relay_probe_app");
    EXPECT_EQ(m_frame->GetSize(), wxSize(710, 500));
    EXPECT_TRUE(m_frame->GetIcon().IsOk());
    // The streamed part is evaluated only on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(m_startLog.empty()) << m_startLog.front();
    EXPECT_EQ(wxSystemOptions::GetOptionInt("no-maskblt"), 1);
    EXPECT_NE(m_frame->GetPanel(), nullptr);
}

TEST_F(AppTest, MenuBarHasTheFourMenusWithTheirCommands)
{
    StartLikeTheProgram();
    ASSERT_TRUE(m_frame);
    wxMenuBar* bar = m_frame->GetMenuBar();
    ASSERT_EQ(bar, m_frame->GetMenuBarRp());

    const int SEPARATOR = wxID_SEPARATOR;
    struct Item
    {
        int id;
        const char* label;
    };
    struct Menu
    {
        const char* title;
        std::vector<Item> items;
    } const menus[] = {
        {"&File",
         {{ID_OPEN, "&Open file..."},
          {SEPARATOR, ""},
          {ID_SAVE, "&Save"},
          {ID_SAVE_AS, "Save &as.."},
          {SEPARATOR, ""},
          {ID_IMPORT_LIST, "&Import list.."},
          {ID_EXPORT_LIST, "Ex&port list.."},
          {SEPARATOR, ""},
          {wxID_EXIT, "&Exit"}}},
        {"&Edit",
         {{ID_NEW_PROXY, "&New proxy"},
          {ID_UNDO, "&Undo"},
          {SEPARATOR, ""},
          {ID_DELETE_NOT_ANSWERING, "&Delete rows that did not answer"}}},
        {"&Settings",
         {{ID_LOAD_SETTINGS, "&Load Settings.."},
          {ID_SAVE_SETTINGS, "Save Se&ttings.."},
          {SEPARATOR, ""},
          {ID_VERIFY_CERTIFICATES, "&Verify server certificates"},
          {ID_ALLOW_LEGACY_TLS, "&Allow TLS 1.0 and 1.1"},
          {ID_TRUST_CA_FILE, "Trust a &CA file.."},
          {ID_FORGET_CA_FILE, "&Forget the trusted CA file"}}},
        {"&Info", {{wxID_ABOUT, "&About..."}}},
    };

    ASSERT_EQ(bar->GetMenuCount(), 4u);
    for (size_t m = 0; m < 4; ++m) {
        SCOPED_TRACE(menus[m].title);
        EXPECT_EQ(bar->GetMenuLabel(m), menus[m].title);
        const wxMenuItemList& items = bar->GetMenu(m)->GetMenuItems();
        ASSERT_EQ(items.size(), menus[m].items.size());
        size_t i = 0;
        for (const wxMenuItem* item : items) {
            const Item& want = menus[m].items[i++];
            SCOPED_TRACE(want.label);
            if (want.id == SEPARATOR) {
                EXPECT_TRUE(item->IsSeparator());
                continue;
            }
            EXPECT_EQ(item->GetId(), want.id);
            EXPECT_EQ(item->GetItemLabel(), want.label);
            const bool check = want.id == ID_VERIFY_CERTIFICATES || want.id == ID_ALLOW_LEGACY_TLS;
            EXPECT_EQ(item->GetKind(), check ? wxITEM_CHECK : wxITEM_NORMAL);
            EXPECT_EQ(item->GetAccel(), nullptr);
            EXPECT_EQ(item->GetHelp(), "");
            // Nothing to undo yet, and no CA file trusted (RELAYPROBER_CA_FILE is not set here).
            EXPECT_EQ(item->IsEnabled(), want.id != ID_UNDO && want.id != ID_FORGET_CA_FILE);
            // Verification on, the old TLS versions refused.
            if (check) {
                EXPECT_EQ(item->IsChecked(), want.id == ID_VERIFY_CERTIFICATES);
            }
        }
    }
    EXPECT_EQ(wxTheApp->GetTopWindow(), m_frame.get());
}

TEST_F(AppTest, ExitClosesTheWindowAndWritesTheList)
{
    StartLikeTheProgram();
    ASSERT_TRUE(m_frame);
    wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
    exit.SetEventObject(m_frame);
    m_frame->ProcessWindowEvent(exit);
    dkFlushEvents();

    // False only once the frame object is deleted; a window that was just hidden would still be
    // referenced.
    EXPECT_FALSE(m_frame);
    EXPECT_TRUE(wxFileExists(m_dir.File("default.xml")));
}

// What the program's release builds do when the toolkit's own checks fail: here the
// check a text control makes when it is given text that is not Unicode (a reply used
// to reach it that way). The toolkit's dialog would block this test; instead one line
// goes to standard error and the program goes on.
TEST(ReleaseAsserts, ToolkitAssertionGoesToStandardErrorWithoutADialog)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "asserts");
    auto* box = new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    frame->Show();
    wxString notUnicode = "ok";
    // One past U+10FFFF, the last Unicode code point.
    notUnicode += wxUniChar(0x110000);

    // A writable array, because mkstemp replaces the X's in place with the name it chose.
    char path[] = "/tmp/relayprober-stderr-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    // Text still buffered must reach the real standard error before descriptor 2 is pointed at the
    // file.
    std::fflush(stderr);
    const int savedStderr = dup(2);
    // From here until descriptor 2 is restored no ASSERT may be used: its early return would leave
    // standard error in the file and the tests' assert handler replaced.
    dup2(file, 2);
    // Returns the tests' handler, kept so that it can be put back after the program's own
    // reporting has been tried.
    const wxAssertHandler_t testHandler = wxSetAssertHandler(nullptr);
    dkReportAssertsOnStderr();

    box->SetValue(notUnicode);
    // A second, valid text shows that the control still works after the failed check.
    box->SetValue("goes on");

    wxSetAssertHandler(testHandler);
    // Flushed while descriptor 2 is still the file, or buffered assertion text would go to the
    // real standard error and be missing from what is read below.
    std::fflush(stderr);
    dup2(savedStderr, 2);
    // Descriptor 2 refers to the original stream again, so the saved copy is no longer needed.
    close(savedStderr);
    close(file);
    const std::string written = dkTestFiles::Read(std::string(path));
    unlink(path);

    EXPECT_NE(written.find("relayprober: toolkit assertion"), std::string::npos) << written;
    EXPECT_EQ(box->GetValue(), "goes on");
    frame->Destroy();
    dkFlushEvents();
}
