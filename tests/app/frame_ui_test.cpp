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

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

// Root starts the program in a shared folder where another user has made
// default.xml a link: closing must not create or change the file it points to, and
// the list must not be lost on the way.
TEST_F(FrameListFileTest, CloseWithDefaultListALinkAnotherUserPlantedAsksAndWritesNothingThere)
{
    if (!dkTestUser::IsRoot())
        GTEST_SKIP() << "a link of another user needs root";
    const std::string dir = m_dir.Path().utf8_string();
    const std::string users = ListFile({"10.0.0.1"});
    ASSERT_EQ(mkdir((dir + "/private").c_str(), 0755), 0);
    Write(dir + "/private/list.xml", users);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const struct
    {
        const char* what;
        const char* target;
        int rows; // after one is added
    } cases[] = {
        {"a link to nothing", "private/new.xml", 1},
        {"a link to an existing list", "private/list.xml", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir + "/default.xml").c_str());
        ASSERT_TRUE(dkTestUser::PlantLink(dir + "/" + c.target, dir + "/default.xml", dkTestUser::OTHER_USER));
        Start();
        AddRow("10.0.0.9");
        ASSERT_EQ(List()->GetItemCount(), c.rows);
        wxTEST_DIALOG(CloseWindow(), ExpectMessageContaining({"could not be written to \"default.xml\"",
                                                              "the symbolic link \"" + dir + "/default.xml\"",
                                                              "belongs to another user", "Close anyway"},
                                                             wxID_NO));
        ASSERT_TRUE(m_frame) << "no keeps the window";
        EXPECT_EQ(List()->GetItemCount(), c.rows);
        wxTEST_DIALOG(Command(ID_SAVE_AS), dkExpectFile(m_dir.File("kept.xml")));
        EXPECT_EQ(Read(m_dir.File("kept.xml")),
                  c.rows == 1 ? ListFile({"10.0.0.9"}) : ListFile({"10.0.0.1", "10.0.0.9"}));
        wxTEST_DIALOG(CloseWindow(), ExpectMessageContaining({"Close anyway"}, wxID_YES));
        EXPECT_FALSE(m_frame);
        EXPECT_EQ(Read(dir + "/private/list.xml"), users);
        EXPECT_FALSE(wxFileExists(dir + "/private/new.xml"));
        struct stat st;
        ASSERT_EQ(lstat((dir + "/default.xml").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_uid, dkTestUser::OTHER_USER);
    }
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
                          Case{"title[x] [y]", "z", "title [z]"}, Case{"[x]", "y", " [y]"},
                          Case{"t", "list\xE2\x80\xAElmx.txt", "t [list<U+202E>lmx.txt]"}}) {
        m_frame->SetTitle(c.title);
        m_frame->SetTitleFile(wxString::FromUTF8(c.name));
        EXPECT_EQ(m_frame->GetTitle().utf8_string(), c.want) << c.title;
    }
}

// File > "Import list.." and "Export list..": the List page's rows, Undo and the
// files they leave, with a umask that gives new files 0644.
mode_t ModeOf(const wxString& path)
{
    struct stat st;
    return stat(path.fn_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ListImportExportTest : public FrameListFileTest
{
protected:
    ListImportExportTest() : m_oldMask(umask(022)) {}
    ~ListImportExportTest() override { umask(m_oldMask); }

    // The window with these rows (port 3128) in its default.xml.
    void Start(std::initializer_list<const char*> addresses)
    {
        Write(m_dir.File("default.xml"), ListFile(addresses));
        FrameListFileTest::Start();
    }
    // What the row holds, as the list file and a check take it.
    std::unique_ptr<dkProxy> Record(int row)
    {
        dkProxy* proxy = nullptr;
        EXPECT_TRUE(List()->ProxyFromRow(row, &proxy));
        return std::unique_ptr<dkProxy>(proxy);
    }
    // The five texts the List page shows on a row.
    std::vector<std::string> Shown(long row)
    {
        std::vector<std::string> texts;
        for (int column = COL_IPNR; column <= COL_KEEPALIVE; ++column)
            texts.push_back(List()->GetItemText(row, column).utf8_string());
        return texts;
    }

    mode_t m_oldMask;
};

TEST_F(ListImportExportTest, ImportAppendsTheProxiesAndTellsOnceWhatItLeftOut)
{
    Start({"10.0.0.9"});
    const wxString path = m_dir.File("bought.txt");
    Write(path, "# proxies bought today\r\n"
                              "10.0.0.1:8080\r\n"
                              "\r\n"
                              "socks5://buyer:s3cret@10.0.0.2:1080\r\n"
                              "   # an indented comment\r\n"
                              "10.0.0.3:3128:buyer:pa:ss\r\n"
                              "[2001:db8::1]:3128\r\n"
                              "10.0.0.4\r\n"
                              "10.0.0.1:8080\r\n"
                              "10.0.0.9:3128\r\n"
                              "ftp://10.0.0.5:21\r\n"
                              "SOCKS4A://relay.example:1080");
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path),
                  ExpectMessageContaining({"5 proxies were added from \"bought.txt\".",
                                 "2 lines are not proxies and were skipped:\nline 8: the port is missing\n"
                                 "line 11: the scheme is none of http, socks4, socks4a, socks5 and socks5h",
                                 "2 duplicates were not added again:\nline 9: the same proxy as line 2\n"
                                 "line 10: already in the list"}));

    ASSERT_EQ(List()->GetItemCount(), 1 + 5);
    struct Expected
    {
        const char* stored; // the IP-number text as kept and saved
        const char* shown;
        const char* port;
    } const expected[] = {
        {"10.0.0.9", "10.0.0.9", "3128"},
        {"10.0.0.1", "10.0.0.1", "8080"},
        {"socks5://buyer:s3cret@10.0.0.2", "socks5://buyer:***@10.0.0.2", "1080"},
        {"buyer:pa%3Ass@10.0.0.3", "buyer:***@10.0.0.3", "3128"},
        {"[2001:db8::1]", "[2001:db8::1]", "3128"},
        {"socks4a://relay.example", "socks4a://relay.example", "1080"},
    };
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        const std::unique_ptr<dkProxy> record = Record(row);
        EXPECT_EQ(record->m_IpNr, expected[row].stored);
        EXPECT_EQ(record->m_Port, expected[row].port);
        EXPECT_EQ(record->m_Name, "");
        EXPECT_EQ(record->m_Timeout, 80);
        EXPECT_EQ(record->m_KeepAlive, 300);
        EXPECT_EQ(Shown(row), (std::vector<std::string>{expected[row].shown, expected[row].port, "", "80", "300"}));
    }
    EXPECT_EQ(List()->GetItemBackgroundColour(5), wxColour(255, 238, 238)) << "the new rows are striped";
    EXPECT_TRUE(UndoEnabled());

    // The save on close keeps the passwords as typed, in a file only its owner reads.
    CloseWindow();
    const std::string saved = Read(m_dir.File("default.xml"));
    EXPECT_NE(saved.find("<IpNr>socks5://buyer:s3cret@10.0.0.2</IpNr>\n    <Port>1080</Port>"), std::string::npos);
    EXPECT_NE(saved.find("<IpNr>buyer:pa%3Ass@10.0.0.3</IpNr>"), std::string::npos);
    EXPECT_EQ(ModeOf(m_dir.File("default.xml")), 0600u);
}

// Counts in the messages are grouped by thousands, as the command line writes them;
// line numbers stay as an editor shows them.
TEST_F(ListImportExportTest, CountsInTheImportAndExportMessagesAreGroupedByThousands)
{
    Start({"10.0.0.9"});
    const auto address = [](int k) { return "10.1." + std::to_string(k / 250) + "." + std::to_string(k % 250); };
    std::string text;
    for (int k = 0; k < 1500; ++k)
        text += address(k) + ":8080\n";
    for (int k = 0; k < 1200; ++k) // lines 1001 to 1500 again
        text += address(1000 + k % 500) + ":8080\n";
    for (int k = 0; k < 1001; ++k)
        text += "not a proxy\n";
    const wxString path = m_dir.File("many.txt");
    Write(path, text);
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path),
                  ExpectMessageContaining({"1,500 proxies were added from \"many.txt\".",
                                           "1,001 lines are not proxies and were skipped:\nline 2701: ",
                                           "\n... and 996 more\n\n1,200 duplicates were not added again:\n"
                                           "line 1501: the same proxy as line 1001\n",
                                           "\n... and 1,195 more"}));
    ASSERT_EQ(List()->GetItemCount(), 1 + 1500);

    for (int k = 0; k < 1000; ++k)
        List()->InsertRow(-1, dkProxyTexts{"10.2.0.1", "", "", "80", "300"});
    wxTEST_DIALOG(Command(ID_EXPORT_LIST), dkExpectFile(m_dir.File("out.txt")),
                  ExpectMessageContaining({"1,501 proxies were written to \"out.txt\". 1,000 rows were not written"}));
}

TEST_F(ListImportExportTest, UndoTakesTheImportedRowsAwayUnlessARowCameOrWentSince)
{
    Start({"10.0.0.9", "10.0.0.8"});
    const wxString path = m_dir.File("list.txt");
    Write(path, "10.0.0.1:80\n10.0.0.2:80\n");
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path));
    ASSERT_EQ(List()->GetItemCount(), 4);
    List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Command(ID_UNDO);
    EXPECT_EQ(List()->GetItemCount(), 2);
    EXPECT_EQ(List()->GetItemText(1), "10.0.0.8");
    EXPECT_FALSE(UndoEnabled());
    EXPECT_EQ(List()->GetSelectedItemCount(), 1) << "the rows that stay keep their marks";

    // A delete after the import is what Undo then takes back; the imported rows stay.
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path));
    ASSERT_EQ(List()->GetItemCount(), 4);
    List()->SetItemState(0, 0, wxLIST_STATE_SELECTED);
    List()->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent remove(wxEVT_MENU, ID_DELETE);
    List()->GetEventHandler()->ProcessEvent(remove);
    ASSERT_EQ(List()->GetItemCount(), 3);
    Command(ID_UNDO);
    ASSERT_EQ(List()->GetItemCount(), 4);
    EXPECT_EQ(List()->GetItemText(3), "10.0.0.2");

    // With every row selected, the imported rows still come unselected.
    List()->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Write(path, "10.0.0.3:80\n10.0.0.4:80\n");
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path));
    ASSERT_EQ(List()->GetItemCount(), 6);
    EXPECT_EQ(List()->GetSelectedItemCount(), 4);
    EXPECT_EQ(List()->GetItemState(5, wxLIST_STATE_SELECTED), 0);
}

TEST_F(ListImportExportTest, ImportOfAFileWithoutProxiesOrThatCannotBeReadChangesNoRow)
{
    Start({"10.0.0.9"});
    const wxString path = m_dir.File("empty.txt");
    Write(path, "# nothing yet\n\n");
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path),
                  ExpectMessageContaining({"No proxies were added from \"empty.txt\"."}));
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path, wxID_CANCEL));
    EXPECT_NE(m_frame->ImportList(m_dir.Path()).Find("cannot be read: it is not a regular file"), wxNOT_FOUND);
    EXPECT_EQ(List()->GetItemCount(), 1);
    EXPECT_FALSE(UndoEnabled());
}

TEST_F(ListImportExportTest, ExportWritesATextListOrTheListFileAsSaveWritesIt)
{
    Start({"10.0.0.1"});
    List()->InsertRow(-1, dkProxyTexts{"relay.example", "8080", "", "80", "300"});
    List()->InsertRow(-1, dkProxyTexts{"10.0.0.3", "", "", "80", "300"});
    const wxString saved = m_dir.File("saved.xml");
    ASSERT_TRUE(m_frame->SaveList(saved));

    wxTEST_DIALOG(Command(ID_EXPORT_LIST), dkExpectFile(m_dir.File("exported.xml")));
    EXPECT_EQ(Read(m_dir.File("exported.xml")), Read(saved)) << "byte for byte";

    // The row without a port is no proxy: left out of the text, and said so.
    wxTEST_DIALOG(Command(ID_EXPORT_LIST), dkExpectFile(m_dir.File("LIST.TXT")),
                  ExpectMessageContaining({"2 proxies were written to \"LIST.TXT\". 1 row was not written"}));
    EXPECT_EQ(Read(m_dir.File("LIST.TXT")), "10.0.0.1:3128\nrelay.example:8080\n");
    EXPECT_EQ(ModeOf(m_dir.File("LIST.TXT")), 0644u);
    EXPECT_EQ(ModeOf(m_dir.File("exported.xml")), 0644u);
}

TEST_F(ListImportExportTest, ExportedFilesHoldingAPasswordAreReadableByTheirOwnerOnly)
{
    Start({"10.0.0.1"});
    const wxString path = m_dir.File("bought.txt");
    Write(path, "socks5h://buyer:s3cret@[::1]:1080\n10.0.0.2:80:u:p%w\n");
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path));
    ASSERT_EQ(List()->GetItemCount(), 3);

    wxTEST_DIALOG(Command(ID_EXPORT_LIST), dkExpectFile(m_dir.File("out.txt")));
    EXPECT_EQ(Read(m_dir.File("out.txt")), "10.0.0.1:3128\nsocks5h://buyer:s3cret@[::1]:1080\nu:p%25w@10.0.0.2:80\n")
        << "credentials in clear, read back as the same proxies";
    EXPECT_EQ(ModeOf(m_dir.File("out.txt")), 0600u);

    wxTEST_DIALOG(Command(ID_EXPORT_LIST), dkExpectFile(m_dir.File("out.xml")));
    EXPECT_NE(Read(m_dir.File("out.xml")).find("<IpNr>socks5h://buyer:s3cret@[::1]</IpNr>"), std::string::npos);
    EXPECT_EQ(ModeOf(m_dir.File("out.xml")), 0600u);

    // Read back, the text list adds nothing: every line is a proxy already listed.
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(m_dir.File("out.txt")),
                  ExpectMessageContaining({"No proxies were added", "3 duplicates were not added again"}));
    EXPECT_EQ(List()->GetItemCount(), 3);
}

// A list of n lines in the usual forms, every line another proxy.
std::string BoughtList(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        const std::string host =
            "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
        if (i % 3 == 0)
            text += host + ":3128\r\n";
        else if (i % 3 == 1)
            text += "socks5://user" + std::to_string(i) + ":pw@" + host + ":1080\n";
        else
            text += host + ":8080:buyer:pw" + std::to_string(i) + "\n";
    }
    return text;
}

// How long an import of the file takes until the window is idle again, in
// microseconds; the rows are taken away again by Undo afterwards.
int64_t ImportTime(dkFrame* frame, const wxString& path, int expectedRows)
{
    const auto start = std::chrono::steady_clock::now();
    const wxString message = frame->ImportList(path);
    dkFlushEvents();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(message, "");
    EXPECT_EQ(frame->GetPanel()->GetList()->GetItemCount(), expectedRows);
    frame->Undo();
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

// The import grows with the list, not with its square: 100,000 lines within thirty
// times the same window's import of 10,000 (ten times would be linear). Measured
// side by side, so that a loaded machine or the sanitizers slow both alike.
TEST_F(ListImportExportTest, ImportOfAHundredThousandLinesGrowsLinearly)
{
    Start({"10.255.0.1"});
    const wxString small = m_dir.File("small.txt");
    const wxString large = m_dir.File("large.txt");
    Write(small, BoughtList(10000));
    Write(large, BoughtList(100000));
    const int64_t tenth = std::min(ImportTime(m_frame, small, 10001), ImportTime(m_frame, small, 10001));
    const int64_t whole = ImportTime(m_frame, large, 100001);
    EXPECT_LT(whole, 30 * std::max<int64_t>(tenth, 1000)) << whole << " us against " << tenth << " us";
    EXPECT_EQ(List()->GetItemCount(), 1);
}

} // namespace
