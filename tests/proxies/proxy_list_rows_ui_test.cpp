// Selection, focus and the address search of the List page while rows come and go.

#include "support/ui_support.h"

#include "proxies/proxy_list_ui.h"

#include <wx/frame.h>

#include <vector>

namespace {

class ListRowsTest : public testing::Test
{
protected:
    ListRowsTest()
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "rows", wxDefaultPosition, wxSize(700, 400));
        m_list = new dkListCtrl(m_frame, nullptr);
        m_frame->Show();
        dkFlushEvents();
    }
    ~ListRowsTest() override
    {
        m_frame->Destroy();
        dkFlushEvents();
    }

    void AddRow(const wxString& ip) { m_list->InsertRow(-1, dkProxyTexts{ip, "3128", "", "80", "300"}); }
    void AddRows(int n)
    {
        for (int i = 1; i <= n; ++i)
            AddRow(wxString::Format("10.0.0.%d", i));
    }
    void Select(long row) { m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED); }
    std::vector<wxString> SelectedAddresses()
    {
        std::vector<wxString> addresses;
        for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
             row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            addresses.push_back(m_list->GetItemText(row));
        return addresses;
    }
    wxString FocusedAddress()
    {
        const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        return row == -1 ? wxString() : m_list->GetItemText(row);
    }
    void Delete()
    {
        wxCommandEvent event(wxEVT_MENU, ID_DELETE);
        event.SetEventObject(m_list);
        m_list->ProcessWindowEvent(event);
    }

    wxFrame* m_frame;
    dkListCtrl* m_list;
};

TEST_F(ListRowsTest, SelectionAndFocusStayOnTheirRowsWhenUndoPutsARowBackAbove)
{
    AddRows(6);
    Select(1);
    Delete(); // 10.0.0.2 goes
    Select(1);
    Select(2);
    Select(4);
    m_list->SetItemState(2, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    ASSERT_EQ(SelectedAddresses(), (std::vector<wxString>{"10.0.0.3", "10.0.0.4", "10.0.0.6"}));

    ASSERT_TRUE(m_list->UndoDelete());
    EXPECT_EQ(m_list->GetItemText(1), "10.0.0.2");
    EXPECT_EQ(SelectedAddresses(), (std::vector<wxString>{"10.0.0.3", "10.0.0.4", "10.0.0.6"}))
        << "the row put back is not selected";
    EXPECT_EQ(FocusedAddress(), "10.0.0.4");
}

TEST_F(ListRowsTest, RowsAddedWhileEveryRowIsSelectedAreNotSelected)
{
    AddRows(4);
    m_list->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    AddRow("10.0.0.5");
    m_list->InsertRow(0, dkProxyTexts{"10.0.0.0", "3128", "", "80", "300"});
    EXPECT_EQ(SelectedAddresses(), (std::vector<wxString>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    EXPECT_EQ(m_list->GetSelectedItemCount(), 4);
}

TEST_F(ListRowsTest, MarkProxyMatchesTheBeginningOfTheAddressIgnoringCase)
{
    for (const wxString& address : {wxString("10.0.0.1"), wxString("Relay.Example"), wxString("relay.example.org"),
                                    wxString("r"), wxString(L"\u00e4rger.example"), wxString(L"proxy-\u00e4")})
        AddRow(address);
    struct Case
    {
        wxString hostPort;
        int row;
    };
    const Case cases[] = {{"RELAY.EXAMPLE:8080", 1}, {"relay.ex", 1},        {"relay.example.o", 2},
                          {"R", 1},                  {"Relay.Examplf", -1},  {"relay.example.org.x", -1},
                          {"elay", -1},              {L"\u00e4rger:80", 4}, {"arger", -1},
                          {"PROXY-", 5}};
    for (const Case& c : cases)
        EXPECT_EQ(m_list->MarkProxy(c.hostPort, true, ""), c.row) << c.hostPort.utf8_string();
}

// The row of the proxy a Send went through: kind, user, host and port as the
// address parser reads them (an IPv6 literal however written, the password not
// counted); failing that, the first row whose IP number begins with the host.
TEST_F(ListRowsTest, MarkProxyFindsTheRowOfTheAddressAndOtherwiseTheFirstByItsBeginning)
{
    const std::pair<const char*, const char*> rows[] = {
        {"10.0.0.15", "3128"},             // 0
        {"10.0.0.1", "3128"},              // 1
        {"10.0.0.1", "8080"},              // 2
        {"socks5://u:p@10.0.0.1", "1080"}, // 3
        {"SOCKS5://10.0.0.1", "1080"},     // 4
        {"::1", "3128"},                   // 5
        {"[::1]", "8080"},                 // 6
        {"http://u:pw@10.0.0.2", "3128"},  // 7
        {"10.0.0.3", "abc"},               // 8: no port, not an address
        {"proxy.example", "3128"},         // 9
    };
    for (const auto& [ip, port] : rows)
        m_list->InsertRow(-1, dkProxyTexts{ip, port, "", "80", "300"});
    struct Case
    {
        const char* field;
        int row;
    } const cases[] = {
        {"10.0.0.1:8080", 2},
        {"10.0.0.1:3128", 1},
        {"10.0.0.1:9999", 0}, // no such proxy: the first row that begins with the host
        {"socks5://u:other@10.0.0.1:1080", 3},
        {"socks5://10.0.0.1:1080", 4},
        {"socks5://v:p@10.0.0.1:1080", 0},
        {"[::1]:3128", 5},
        {"[0:0::1]:8080", 6},
        {"::1", 5},
        {"u:pw@10.0.0.2:3128", 7},
        {"10.0.0.2:3128", -1}, // the row with a user is another proxy and begins otherwise
        {"10.0.0.3:80", 8},
        {"PROXY.example:3128", 9},
        {"10.0.0.4:3128", -1},
        {"https://10.0.0.1:3128", -1}, // split as it always was: host "https"
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_list->MarkProxy(c.field, true, ""), c.row) << c.field;
}

// In a long list most rows are passed over by their first letters a block at a
// time: the row is found wherever it stands against those blocks, behind rows that
// are always compared in full (not plain ASCII) and by the scheme it is written with.
TEST_F(ListRowsTest, MarkProxyFindsTheRowWhereverItStandsInALongList)
{
    const int ROWS = 100;
    struct Case
    {
        const char* what;
        wxString field;
        std::vector<std::pair<int, wxString>> placed; // rows that are not 10.9.0.N
        int row;
    };
    const wxString umlaut(L"\u00e4rger.example");
    std::vector<Case> cases;
    for (int at : {0, 15, 16, 17, 31, 32, 63, ROWS - 1}) {
        cases.push_back({"the address itself", "127.0.0.1:3128", {{at, "127.0.0.1"}}, at});
        cases.push_back({"behind one compared in full", "127.0.0.1:3128", {{at / 2, umlaut}, {at, "127.0.0.1"}}, at});
        cases.push_back({"one compared in full", L"\u00e4rger.example:3128", {{at, umlaut}}, at});
        cases.push_back({"written with its scheme", "127.0.0.1:3128", {{at, "http://127.0.0.1"}}, at});
        cases.push_back({"by the beginning of the host", "127.0", {{at, "127.0.0.1"}}, at});
    }
    cases.push_back({"in none", "127.0.0.1:3128", {{40, umlaut}}, -1});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", row " << c.row);
        m_list->DeleteAllItems();
        for (int i = 0; i < ROWS; ++i) {
            wxString ip = wxString::Format("10.9.0.%d", i);
            for (const auto& [row, text] : c.placed)
                if (row == i)
                    ip = text;
            AddRow(ip);
        }
        EXPECT_EQ(m_list->MarkProxy(c.field, true, ""), c.row);
    }
}

} // namespace
