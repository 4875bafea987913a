// The main window at its start size and at the size of the whole screen: the List
// page's IP-number column fits the addresses shown and keeps a width the user gave it
// with a real drag; the fields that settings fill show where their text begins.
// Runs serially, since it injects real input.
#include "support/file_bytes.h"
#include "support/ui_support.h"

#include "app/frame_ui.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_list_ui.h"

#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <dlfcn.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using dkTestFiles::Write;

// How many pixels of a single-line field's text are scrolled off to its left: GTK's
// "scroll-offset", read with GLib's own call, looked up at run time so the tests need
// no GTK headers. -1 where it cannot be read.
int ScrollOffset(wxTextCtrl* field)
{
    using GetProperty = void (*)(void*, const char*, ...);
    static const auto s_get = reinterpret_cast<GetProperty>(dlsym(RTLD_DEFAULT, "g_object_get"));
    int offset = -1;
    if (s_get && field && field->GetHandle())
        s_get(field->GetHandle(), "scroll-offset", &offset, nullptr);
    return offset;
}

// What the list draws in its first column besides the text: it leaves 8 pixels of
// the width empty, and the row picture takes 16 pixels and 5 after it.
const int FIRST_COLUMN_BESIDE_TEXT = 8 + 16 + 5;

std::string ListFile(const std::vector<std::pair<std::string, std::string>>& rows)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ProxyList>\n";
    for (const auto& [ip, port] : rows)
        text += "  <Proxy>\n    <IpNr>" + ip + "</IpNr>\n    <Port>" + port +
                "</Port>\n    <Name></Name>\n    <Timeout>80</Timeout>\n    <KeepAlive>300</KeepAlive>\n"
                "  </Proxy>\n";
    return text + "</ProxyList>\n";
}

// HTTP, SOCKS and IPv6 proxies, two of them with a password.
const std::vector<std::pair<std::string, std::string>> MIXED = {
    {"203.0.113.7", "3128"},
    {"http://bob:hunter2@198.51.100.20", "8080"},
    {"socks5://user:secret@[2001:db8::1]", "1080"},
    {"socks4://192.0.2.44", "1080"},
    {"2001:db8::beef", "3128"},
};
const wxString WIDEST_SHOWN = "socks5://user:***@[2001:db8::1]";

// The main window, built at the size the test runs at, in a fresh working folder
// whose files each test writes before it starts the window.
class StartSizeTest : public testing::TestWithParam<wxSize>
{
protected:
    ~StartSizeTest() override
    {
        if (m_frame)
            m_frame->Destroy();
        dkFlushEvents();
    }

    void Start()
    {
        m_frame = new dkFrame(APP_TITLE, wxDefaultPosition, GetParam());
        m_frame->Show(true);
        m_frame->Raise();
        ASSERT_TRUE(dkWaitUntil([this] { return List()->IsShownOnScreen() && m_frame->GetSize() == GetParam(); }));
        dkRunEventLoopFor(200);
    }

    dkPanel* Panel() { return m_frame->GetPanel(); }
    dkListCtrl* List() { return Panel()->GetList(); }
    wxTextCtrl* Field(int id) { return dynamic_cast<wxTextCtrl*>(Panel()->FindWindow(id)); }
    int AddressWidth() { return List()->GetColumnWidth(COL_IPNR); }
    int AllColumnsWidth()
    {
        int width = 0;
        for (int column = 0; column < List()->GetColumnCount(); ++column)
            width += List()->GetColumnWidth(column);
        return width;
    }

    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame.get());
        m_frame->ProcessWindowEvent(event);
        dkWaitUntil([this] { return !Panel()->IsExchanging(); }, 10000);
    }

    static void Click(wxWindow* window)
    {
        wxUIActionSimulator mouse;
        mouse.MouseMove(window->GetScreenPosition() + wxPoint(10, window->GetSize().y / 2));
        dkRunEventLoopFor(50);
        mouse.MouseClick();
        dkWaitUntil([window] { return window->HasFocus(); }, 2000);
    }
    // Clicks into a field, selects what it holds and types text over it.
    static void TypeInto(wxTextCtrl* field, const wxString& text)
    {
        Click(field);
        field->SelectAll();
        wxUIActionSimulator().Text(text.utf8_str());
        dkWaitUntil([&] { return field->GetValue() == text; }, 5000);
    }

    // Drags the right edge of the IP-number column's header by dx pixels with the mouse.
    void DragAddressEdge(int dx)
    {
        wxWindow* header = dkListHeader(List());
        ASSERT_NE(header, nullptr);
        // The header takes a press within two pixels of a column's edge, in its top 22.
        const wxPoint edge = header->ClientToScreen(wxPoint(AddressWidth() - 1, 8));
        wxUIActionSimulator mouse;
        mouse.MouseMove(edge);
        dkRunEventLoopFor(100);
        mouse.MouseDown();
        dkRunEventLoopFor(50);
        for (int step = 1; step <= 5; ++step) {
            mouse.MouseMove(edge + wxPoint(dx * step / 5, 0));
            dkRunEventLoopFor(30);
        }
        mouse.MouseUp();
        dkRunEventLoopFor(100);
    }

    dkTempWorkDir m_dir;
    wxWeakRef<dkFrame> m_frame;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(StartAndFullScreen, StartSizeTest, testing::Values(wxSize(710, 500), wxSize(1280, 1024)),
                         [](const testing::TestParamInfo<wxSize>& size) {
                             return std::to_string(size.param.x) + "x" + std::to_string(size.param.y);
                         });

// The list loaded at start-up: the IP-number column shows its widest address, the
// password masked, whole; one longer than half the list gets half the list. The Name
// column makes the room, so that every column stays in view.
TEST_P(StartSizeTest, AddressColumnFitsTheWidestAddressShownUpToHalfTheList)
{
    Write(m_dir.File("default.xml"), ListFile(MIXED));
    Start();
    ASSERT_EQ(List()->GetItemCount(), 5);
    ASSERT_EQ(List()->GetItemText(2, COL_IPNR), WIDEST_SHOWN);
    EXPECT_GE(AddressWidth(), List()->GetTextExtent(WIDEST_SHOWN).GetWidth() + FIRST_COLUMN_BESIDE_TEXT);
    EXPECT_LE(AddressWidth(), List()->GetClientSize().x / 2);
    EXPECT_LE(AllColumnsWidth(), List()->GetClientSize().x);

    const std::string longest = "http://" + std::string(120, 'u') + ":secret@198.51.100.99";
    Write(m_dir.File("long.xml"), ListFile({{"10.0.0.1", "3128"}, {longest, "8080"}}));
    wxTEST_DIALOG(Command(ID_OPEN), dkExpectFile(m_dir.File("long.xml")));
    ASSERT_EQ(List()->GetItemCount(), 2);
    EXPECT_EQ(AddressWidth(), List()->GetClientSize().x / 2);
    EXPECT_LE(AllColumnsWidth(), List()->GetClientSize().x);
}

TEST_P(StartSizeTest, AColumnTheUserDraggedKeepsItsWidthAfterTheNextLoad)
{
    Write(m_dir.File("default.xml"), ListFile(MIXED));
    Write(m_dir.File("other.xml"), ListFile({{"socks5://" + std::string(40, 'w') + ":pw@[2001:db8::77]", "1080"}}));
    Start();
    const int fitted = AddressWidth();
    DragAddressEdge(-60);
    ASSERT_TRUE(dkWaitUntil([&] { return AddressWidth() < fitted - 40; }, 2000))
        << "the drag did not size the column: " << AddressWidth();
    const int dragged = AddressWidth();

    wxTEST_DIALOG(Command(ID_OPEN), dkExpectFile(m_dir.File("other.xml")));
    ASSERT_EQ(List()->GetItemCount(), 1);
    dkRunEventLoopFor(100);
    EXPECT_EQ(AddressWidth(), dragged);
}

// A field too narrow for its text shows, once the user has typed it, its end; once
// Load Settings has put it in (the same text here, which GTK takes for no change at
// all), its beginning, where "https://" says what it is.
TEST_P(StartSizeTest, FieldsFilledByLoadSettingsShowTheBeginningOfTheirText)
{
    const std::vector<std::pair<int, wxString>> fields = {{ID_HOST, "https://localhost:18443"},
                                                          {ID_CONNECTION, "socks5://someone:secret@127.0.0.1:1"}};
    Write(m_dir.File("s.txt"), "Method:PROXY\r\nConnection:socks5://someone:secret@127.0.0.1:1\r\n"
                               "Host:https://localhost:18443\r\nRequest:/probe\r\n");
    Start();
    for (const auto& [id, text] : fields) {
        TypeInto(Field(id), text);
        ASSERT_EQ(Field(id)->GetValue(), text);
    }
    Click(Field(ID_REQUEST));
    // Typed, the texts show their ends: they are too long for their fields.
    for (const auto& [id, text] : fields)
        ASSERT_GT(ScrollOffset(Field(id)), 0) << "typed " << text;

    wxTEST_DIALOG(Command(ID_LOAD_SETTINGS), dkExpectFile(m_dir.File("s.txt")));
    dkRunEventLoopFor(100);
    for (const auto& [id, text] : fields) {
        ASSERT_EQ(Field(id)->GetValue(), text);
        EXPECT_EQ(ScrollOffset(Field(id)), 0) << "loaded " << text;
    }
}
