// The File menu's "Import list.." and "Export list.." on the real main window, through
// the file dialog, with the List page's rows, Undo and the files they leave.

#include "support/file_bytes.h"
#include "support/ui_support.h"

#include "app/frame_ui.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_list_ui.h"

#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using dkTestFiles::Read;
using dkTestFiles::Write;

std::string ListFile(const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ProxyList>\n";
    for (const auto& [ip, port] : rows)
        text += "  <Proxy>\n    <IpNr>" + ip + "</IpNr>\n    <Port>" + port +
                "</Port>\n    <Name></Name>\n    <Timeout>80</Timeout>\n    <KeepAlive>300</KeepAlive>\n  </Proxy>\n";
    return text + "</ProxyList>\n";
}

mode_t ModeOf(const wxString& path)
{
    struct stat st;
    return stat(path.fn_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The main window in a fresh working folder whose default.xml holds the rows given.
class ListImportExportTest : public testing::Test
{
protected:
    ListImportExportTest() : m_oldMask(umask(022)) {}
    ~ListImportExportTest() override
    {
        if (m_frame)
            m_frame->Destroy();
        dkFlushEvents();
        g_mainFrame = nullptr;
        umask(m_oldMask);
    }

    void Start(const std::vector<std::pair<std::string, std::string>>& rows)
    {
        if (!rows.empty())
            Write(m_dir.File("default.xml").utf8_string(), ListFile(rows));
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
    bool UndoEnabled() { return m_frame->GetMenuBar()->GetMenu(1)->IsEnabled(ID_UNDO); }
    static dkExpectDialog<wxMessageDialog> ExpectMessage(std::vector<wxString> parts)
    {
        return dkExpectDialog<wxMessageDialog>([parts](wxMessageDialog* box) {
            EXPECT_EQ(box->GetCaption(), "kalvor");
            for (const wxString& part : parts)
                EXPECT_NE(box->GetMessage().Find(part), wxNOT_FOUND)
                    << "\"" << part.utf8_string() << "\" not in \"" << box->GetMessage().utf8_string() << "\"";
            return wxID_OK;
        });
    }
    void CloseWindow()
    {
        m_frame->Close(false);
        dkFlushEvents();
    }

    mode_t m_oldMask;
    dkTempWorkDir m_dir;
    wxWeakRef<dkFrame> m_frame;
};

TEST_F(ListImportExportTest, ImportAppendsTheProxiesAndTellsOnceWhatItLeftOut)
{
    Start({{"10.0.0.9", "3128"}});
    const wxString path = m_dir.File("bought.txt");
    Write(path.utf8_string(), "# proxies bought today\r\n"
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
                  ExpectMessage({"5 proxies were added from \"bought.txt\".",
                                 "2 lines are not proxies and were skipped:\nline 8: the port is missing\n"
                                 "line 11: unknown scheme \"ftp://\"",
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
        {"buyer:pa:ss@10.0.0.3", "buyer:***@10.0.0.3", "3128"},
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
    EXPECT_NE(saved.find("<IpNr>buyer:pa:ss@10.0.0.3</IpNr>"), std::string::npos);
    EXPECT_EQ(ModeOf(m_dir.File("default.xml")), 0600u);
}

TEST_F(ListImportExportTest, UndoTakesTheImportedRowsAwayUnlessARowCameOrWentSince)
{
    Start({{"10.0.0.9", "3128"}, {"10.0.0.8", "3128"}});
    const wxString path = m_dir.File("list.txt");
    Write(path.utf8_string(), "10.0.0.1:80\n10.0.0.2:80\n");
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
    Write(path.utf8_string(), "10.0.0.3:80\n10.0.0.4:80\n");
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path));
    ASSERT_EQ(List()->GetItemCount(), 6);
    EXPECT_EQ(List()->GetSelectedItemCount(), 4);
    EXPECT_EQ(List()->GetItemState(5, wxLIST_STATE_SELECTED), 0);
}

TEST_F(ListImportExportTest, ImportOfAFileWithoutProxiesOrThatCannotBeReadChangesNoRow)
{
    Start({{"10.0.0.9", "3128"}});
    const wxString path = m_dir.File("empty.txt");
    Write(path.utf8_string(), "# nothing yet\n\n");
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path),
                  ExpectMessage({"No proxies were added from \"empty.txt\"."}));
    wxTEST_DIALOG(Command(ID_IMPORT_LIST), dkExpectFile(path, wxID_CANCEL));
    EXPECT_NE(m_frame->ImportList(m_dir.Path()).Find("cannot be read: it is not a regular file"), wxNOT_FOUND);
    EXPECT_EQ(List()->GetItemCount(), 1);
    EXPECT_FALSE(UndoEnabled());
}

TEST_F(ListImportExportTest, ExportWritesATextListOrTheListFileAsSaveWritesIt)
{
    Start({{"10.0.0.1", "3128"}, {"relay.example", "8080"}, {"10.0.0.3", ""}});
    const wxString saved = m_dir.File("saved.xml");
    ASSERT_TRUE(m_frame->SaveList(saved));

    wxTEST_DIALOG(Command(ID_EXPORT_LIST), dkExpectFile(m_dir.File("exported.xml")));
    EXPECT_EQ(Read(m_dir.File("exported.xml")), Read(saved)) << "byte for byte";

    // The row without a port is no proxy: left out of the text, and said so.
    wxTEST_DIALOG(Command(ID_EXPORT_LIST), dkExpectFile(m_dir.File("LIST.TXT")),
                  ExpectMessage({"2 proxies were written to \"LIST.TXT\". 1 row was not written"}));
    EXPECT_EQ(Read(m_dir.File("LIST.TXT")), "10.0.0.1:3128\nrelay.example:8080\n");
    EXPECT_EQ(ModeOf(m_dir.File("LIST.TXT")), 0644u);
    EXPECT_EQ(ModeOf(m_dir.File("exported.xml")), 0644u);
}

TEST_F(ListImportExportTest, ExportedFilesHoldingAPasswordAreReadableByTheirOwnerOnly)
{
    Start({{"10.0.0.1", "3128"}});
    const wxString path = m_dir.File("bought.txt");
    Write(path.utf8_string(), "socks5h://buyer:s3cret@[::1]:1080\n10.0.0.2:80:u:p%w\n");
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
                  ExpectMessage({"No proxies were added", "3 duplicates were not added again"}));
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
    Start({{"10.255.0.1", "3128"}});
    const wxString small = m_dir.File("small.txt");
    const wxString large = m_dir.File("large.txt");
    Write(small.utf8_string(), BoughtList(10000));
    Write(large.utf8_string(), BoughtList(100000));
    const int64_t tenth = std::min(ImportTime(m_frame, small, 10001), ImportTime(m_frame, small, 10001));
    const int64_t whole = ImportTime(m_frame, large, 100001);
    EXPECT_LT(whole, 30 * std::max<int64_t>(tenth, 1000)) << whole << " us against " << tenth << " us";
    EXPECT_EQ(List()->GetItemCount(), 1);
}

} // namespace
