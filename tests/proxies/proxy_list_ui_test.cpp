#include "support/loopback_peer.h"
#include "support/ui_support.h"

#include "app/frame_ui.h"
#include "exchange/connection.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_dialog_expect.h"
#include "proxies/proxy_list_ui.h"

#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <memory>

namespace {

const wxColour PINK(255, 238, 238);

// A list view on a plain frame, for everything that needs no main panel.
class ListViewTest : public testing::Test
{
protected:
    ListViewTest()
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "list host", wxDefaultPosition, wxSize(700, 400));
        m_list = new dkListCtrl(m_frame, nullptr);
        m_frame->Show();
        dkFlushEvents();
    }
    ~ListViewTest() override
    {
        m_frame->Destroy();
        dkFlushEvents();
    }

    void AddRow(const wxString& ip, const wxString& timeout = "80", const wxString& keepAlive = "300",
                const wxString& name = "n", const wxString& port = "3128")
    {
        m_list->InsertRow(-1, dkProxyTexts{ip, port, name, timeout, keepAlive});
    }
    void AddRows(int n)
    {
        for (int i = 0; i < n; ++i)
            AddRow(wxString::Format("10.0.0.%d", i + 1));
        m_list->ColourRows(0);
    }
    wxString Text(long row, int column)
    {
        wxListItem item;
        item.SetId(row);
        item.SetColumn(column);
        item.SetMask(wxLIST_MASK_TEXT);
        m_list->GetItem(item);
        return item.GetText();
    }
    dkProxyTexts Row(long row)
    {
        dkProxyTexts texts;
        for (int c = 0; c < 5; ++c)
            texts[c] = Text(row, c);
        return texts;
    }
    int Image(long row)
    {
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        m_list->GetItem(item);
        return item.GetImage();
    }
    wxColour Background(long row) { return m_list->GetItemBackgroundColour(row); }
    // The stripes every row should show after ColourRows(0).
    void ExpectStripes(long from = 0)
    {
        for (long row = from; row < m_list->GetItemCount(); ++row)
            EXPECT_EQ(Background(row), row % 2 ? PINK : *wxWHITE) << "row " << row;
    }
    std::vector<long> Selection() { return dkSelectedRows(m_list); }
    void Select(std::initializer_list<long> rows)
    {
        for (long row : rows)
            m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    // A popup command as the menu delivers it to the view.
    // A popup command as it travels up from the list, and the lookup or exchange it
    // starts awaited.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_list);
        m_list->ProcessWindowEvent(event);
        dkWaitUntil([this] { return !m_list->IsLookingUp(); }, 60000);
    }
    std::unique_ptr<dkProxy> FromRow(int row)
    {
        dkProxy* proxy = nullptr;
        EXPECT_TRUE(m_list->ProxyFromRow(row, &proxy));
        return std::unique_ptr<dkProxy>(proxy);
    }

    wxFrame* m_frame;
    dkListCtrl* m_list;
};

TEST_F(ListViewTest, HasTheFiveColumns)
{
    struct Column
    {
        const char* title;
        wxListColumnFormat align;
        int width;
    };
    const Column want[] = {{"IP-number", wxLIST_FORMAT_LEFT, 110},
                           {"Port", wxLIST_FORMAT_CENTRE, 80},
                           {"Name", wxLIST_FORMAT_LEFT, 360},
                           {"Timeout", wxLIST_FORMAT_CENTRE, 60},
                           {"K. alive", wxLIST_FORMAT_CENTRE, 60}};
    ASSERT_EQ(m_list->GetColumnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT | wxLIST_MASK_WIDTH);
        m_list->GetColumn(i, column);
        EXPECT_EQ(column.GetText(), want[i].title);
        EXPECT_EQ(column.GetAlign(), want[i].align) << want[i].title;
        EXPECT_EQ(m_list->GetColumnWidth(i), want[i].width) << want[i].title;
    }
    EXPECT_EQ(m_list->GetId(), ID_LISTCTRL);
}

// Regression: a 32 x 32 picture put into the 16 x 16 list unscaled is split into two
// cropped images, shifting the indices.
TEST_F(ListViewTest, PicturesAreThreeMaskedSixteenPixelImages)
{
    wxImageList* images = m_list->GetImageList(wxIMAGE_LIST_SMALL);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->GetImageCount(), 3);
    struct Probe
    {
        int index;
        int x, y; // a pixel that must show the colour
        wxColour colour;
    };
    for (const Probe& p : {Probe{IMAGE_NO_ANSWER, 8, 8, wxColour(255, 0, 0)},
                           Probe{IMAGE_ANSWERED, 4, 8, wxColour(255, 255, 0)}}) {
        const wxImage image = images->GetBitmap(p.index).ConvertToImage();
        ASSERT_EQ(image.GetSize(), wxSize(16, 16));
        EXPECT_TRUE(image.IsTransparent(0, 0)) << "corner of image " << p.index;
        EXPECT_FALSE(image.IsTransparent(p.x, p.y));
        const wxColour seen(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y));
        EXPECT_EQ(seen, p.colour) << "image " << p.index;
    }
    EXPECT_EQ(images->GetBitmap(IMAGE_EMBLEM).GetSize(), wxSize(16, 16));
}

TEST_F(ListViewTest, PopupMenuHoldsTheCommandsInOrder)
{
    const wxMenu* menu = m_list->GetPopupMenu();
    const std::vector<std::pair<int, const char*>> want = {
        {ID_COMMIT, "&Commit"}, {ID_INSERT, "&Insert"}, {ID_CHANGE, "&Change"}, {ID_DELETE, "&Delete"},
        {wxID_SEPARATOR, ""},   {wxID_ABOUT, "&About"}, {wxID_SEPARATOR, ""},   {wxID_EXIT, "E&xit"}};
    ASSERT_EQ(menu->GetMenuItemCount(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const wxMenuItem* item = menu->FindItemByPosition(i);
        if (want[i].first == wxID_SEPARATOR) {
            EXPECT_TRUE(item->IsSeparator()) << i;
            continue;
        }
        EXPECT_EQ(item->GetId(), want[i].first);
        EXPECT_EQ(item->GetItemLabel(), want[i].second);
        EXPECT_EQ(item->GetHelp(), "") << want[i].second;
    }
}

TEST_F(ListViewTest, ProxyFromRowNormalisesTimeOutAndKeepAlive)
{
    struct Case
    {
        const char* timeout;
        const char* keepAlive;
        uint16_t wantTimeout, wantKeepAlive;
    };
    const Case cases[] = {{"5", "49", 80, 300},      {"0", "", 80, 300},       {"abc", "50", 80, 50},
                          {"", "70000", 80, 4464},   {"10", "-1", 10, 65535},  {"70000", "300", 4464, 300},
                          {"12s", "60ms", 12, 60}};
    for (const Case& c : cases)
        AddRow("10.0.0.1", c.timeout, c.keepAlive, " name ", "80abc");
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        const auto proxy = FromRow(row);
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->m_Timeout, cases[row].wantTimeout) << "time-out text " << cases[row].timeout;
        EXPECT_EQ(proxy->m_KeepAlive, cases[row].wantKeepAlive) << "keep-alive text " << cases[row].keepAlive;
        EXPECT_EQ(proxy->m_Name, " name ") << "texts are taken as shown";
        EXPECT_EQ(proxy->m_Port, "80abc");
        EXPECT_EQ(proxy->m_PortNr, 80);
    }
}

TEST_F(ListViewTest, ProxyFromRowPastTheEndFailsAndLeavesTheOutput)
{
    AddRows(1);
    dkProxy* untouched = reinterpret_cast<dkProxy*>(0x1);
    EXPECT_FALSE(m_list->ProxyFromRow(1, &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<dkProxy*>(0x1));
    EXPECT_EQ(m_list->GetSelectedProxy(), nullptr) << "nothing selected";
}

TEST_F(ListViewTest, InsertRowAppendsBeyondTheEndWithTheDiamondAndNoColour)
{
    AddRows(2);
    m_list->InsertRow(99, dkProxyTexts{"a", "b", "c", "d", "e"});
    m_list->InsertRow(0, dkProxyTexts{"first", "1", "", "", ""});
    EXPECT_EQ(Row(3), (dkProxyTexts{"a", "?", "c", "d", "e"}))
        << "shown as given, not normalised, but for a port that is not a number";
    EXPECT_EQ(FromRow(3)->m_Port, "b") << "which the row keeps";
    EXPECT_EQ(Text(0, 0), "first");
    EXPECT_EQ(Image(3), IMAGE_NO_ANSWER);
    EXPECT_FALSE(Background(3).IsOk()) << "ColourRows has not reached it";
}

TEST_F(ListViewTest, InsertFromThePopupAppendsAStripedRowNamedByTheReverseLookup)
{
    AddRows(2);
    wxTEST_DIALOG(Command(ID_INSERT), ConfirmProxyDialog("127.0.0.1", "3128", "office", "15", "400"));
    ASSERT_EQ(m_list->GetItemCount(), 3);
    EXPECT_EQ(Row(2), (dkProxyTexts{"127.0.0.1", "3128", ResolveHostName("127.0.0.1", 3128), "15", "400"}));
    EXPECT_NE(Text(2, COL_NAME), "office") << "the typed name is replaced";
    EXPECT_EQ(Image(2), IMAGE_NO_ANSWER);
    wxTEST_DIALOG(Command(ID_INSERT), ConfirmProxyDialog("127.0.0.1:8080", "3128", ""));
    EXPECT_EQ(Text(3, COL_PORT), "8080");
    ExpectStripes();
}

TEST_F(ListViewTest, InsertWithOnlyAHostNameTakesItsAddress)
{
    wxTEST_DIALOG(Command(ID_INSERT), ConfirmProxyDialog("", "3128x", "localhost"));
    ASSERT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(Row(0), (dkProxyTexts{"127.0.0.1", "?", "localhost", "80", "300"}));
    EXPECT_EQ(FromRow(0)->m_Port, "3128x") << "the port text as typed, shown as \"?\"";
}

TEST_F(ListViewTest, InsertIsDroppedSilentlyWhenPortOrAddressIsMissing)
{
    AddRows(1);
    // The whole 32-bit value counts: cut to 16 bits, "70000" would be 4464.
    for (const char* port : {"0", "abc", "", "-0", "65536", "70000", "-1"})
        wxTEST_DIALOG(Command(ID_INSERT), ConfirmProxyDialog("127.0.0.1", port, ""));
    wxTEST_DIALOG(Command(ID_INSERT), ConfirmProxyDialog("  ", "3128", " "));
    wxTEST_DIALOG(Command(ID_INSERT), ExpectProxyDialog([](dkDiaNeu* dialog) {
                      dialog->SetFieldTexts("127.0.0.1", "3128", "", "80", "300");
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(m_list->GetItemCount(), 1);
}

TEST_F(ListViewTest, ChangeEditsTheFirstSelectedRowInPlace)
{
    AddRows(5);
    m_list->MarkProxy("10.0.0.2", true, "");
    ASSERT_EQ(Image(1), IMAGE_ANSWERED);
    Select({1, 3});
    wxTEST_DIALOG(Command(ID_CHANGE), ExpectProxyDialog([](dkDiaNeu* dialog) {
                      EXPECT_EQ(dialog->GetTitle(), "Change proxy");
                      EXPECT_EQ(dynamic_cast<wxTextCtrl*>(dialog->FindWindow(ID_DLG_IPNR))->GetValue(), "10.0.0.2");
                      dialog->SetFieldTexts("127.0.0.1:8080", "3128", "", "25", "75");
                      return wxID_OK;
                  }));
    ASSERT_EQ(m_list->GetItemCount(), 5);
    EXPECT_EQ(Text(1, COL_IPNR), "127.0.0.1");
    EXPECT_EQ(Text(1, COL_PORT), "8080");
    EXPECT_EQ(Text(1, COL_TIMEOUT), "25");
    EXPECT_EQ(Image(1), IMAGE_NO_ANSWER) << "the smiley goes with the old row";
    EXPECT_FALSE(Background(1).IsOk()) << "a changed row loses its stripe";
    EXPECT_EQ(Text(3, COL_IPNR), "10.0.0.4");
    EXPECT_EQ(Text(2, COL_IPNR), "10.0.0.3");
}

TEST_F(ListViewTest, ChangeThatIsCancelledOrDroppedLeavesTheRow)
{
    AddRows(2);
    Select({0});
    wxTEST_DIALOG(Command(ID_CHANGE), ExpectProxyDialog([](dkDiaNeu*) { return wxID_CANCEL; }));
    wxTEST_DIALOG(Command(ID_CHANGE), ConfirmProxyDialog("127.0.0.1", "0", ""));
    EXPECT_EQ(Text(0, COL_IPNR), "10.0.0.1");
    EXPECT_EQ(m_list->GetItemCount(), 2);
}

TEST_F(ListViewTest, ChangeAndDeleteWithoutSelectionDoNothing)
{
    AddRows(2);
    Command(ID_CHANGE); // an unexpected dialog would fail the test
    Command(ID_DELETE);
    EXPECT_EQ(m_list->GetItemCount(), 2);
    EXPECT_FALSE(m_list->UndoDelete());
}

TEST_F(ListViewTest, NewProxyFromTheFrameLeavesTheBackgroundAlone)
{
    AddRows(1);
    wxTEST_DIALOG(m_list->EditProxy(-1), ConfirmProxyDialog("127.0.0.1", "3128", ""));
    dkWaitUntil([this] { return !m_list->IsLookingUp(); }, 60000);
    ASSERT_EQ(m_list->GetItemCount(), 2);
    EXPECT_FALSE(Background(1).IsOk());
}

TEST_F(ListViewTest, DeleteTakesTheFirstSelectedRowAndUndoPutsItBack)
{
    AddRows(5);
    m_list->InsertRow(1, dkProxyTexts{"10.0.0.9", "3128", "nine", "5", "20"});
    m_list->DeleteItem(2);
    m_list->ColourRows(0);
    Select({1, 3});
    Command(ID_DELETE);
    ASSERT_EQ(m_list->GetItemCount(), 4);
    EXPECT_EQ(Text(1, COL_IPNR), "10.0.0.3");
    ExpectStripes();

    EXPECT_TRUE(m_list->UndoDelete());
    ASSERT_EQ(m_list->GetItemCount(), 5);
    // The row comes back from its record: trimmed, with the normalised numbers.
    EXPECT_EQ(Row(1), (dkProxyTexts{"10.0.0.9", "3128", "nine", "80", "300"}));
    EXPECT_EQ(Image(1), IMAGE_NO_ANSWER);
    ExpectStripes();
    EXPECT_FALSE(m_list->UndoDelete()) << "one delete, one undo";
}

TEST_F(ListViewTest, DeletingTheOnlyRowAndUndoingGivesItBackOnWhite)
{
    AddRows(1);
    m_list->MarkProxy("10.0.0.1", true, "");
    Select({0});
    Command(ID_DELETE);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    EXPECT_TRUE(m_list->UndoDelete());
    ASSERT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(Image(0), IMAGE_NO_ANSWER);
    EXPECT_EQ(Background(0), *wxWHITE);
}

TEST_F(ListViewTest, OnlyTheLastOfTwoDeletesCanBeUndone)
{
    AddRows(3);
    Select({0});
    Command(ID_DELETE);
    Select({0});
    Command(ID_DELETE);
    EXPECT_TRUE(m_list->UndoDelete());
    EXPECT_FALSE(m_list->UndoDelete());
    ASSERT_EQ(m_list->GetItemCount(), 2);
    EXPECT_EQ(Text(0, COL_IPNR), "10.0.0.2");
    EXPECT_EQ(Text(1, COL_IPNR), "10.0.0.3");
}

TEST_F(ListViewTest, UndoAfterLoadingAShorterListAppendsTheRowUncoloured)
{
    AddRows(5);
    Select({4});
    Command(ID_DELETE);
    dkProxyList loaded;
    for (const char* ip : {"10.1.0.1", "10.1.0.2", "10.1.0.3"}) {
        const dkProxy proxy("", ip, "3128", 80);
        loaded.Add(&proxy);
    }
    EXPECT_EQ(m_list->FillFromList(&loaded), 3);
    EXPECT_TRUE(m_list->UndoDelete());
    ASSERT_EQ(m_list->GetItemCount(), 4);
    EXPECT_EQ(Text(3, COL_IPNR), "10.0.0.5");
    EXPECT_FALSE(Background(3).IsOk()) << "recolouring starts at the old index 4";
}

// Many rows deleted at once come back in one Undo, each at its place with its own
// texts and picture, and the selection stays on the rows it was on.
TEST_F(ListViewTest, DeleteRowsIsUndoneInOneStepAtTheOriginalPlaces)
{
    AddRows(6);
    m_list->InsertRow(2, dkProxyTexts{"10.0.0.9", "3128", "nine", "5", "20"});
    m_list->ColourRows(0);
    m_list->MarkProxy("10.0.0.4", true, "");
    const std::vector<dkProxyTexts> before = {Row(0), Row(1), Row(2), Row(3), Row(4), Row(5), Row(6)};
    Select({1, 3, 6});
    m_list->SetItemState(3, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    const uint64_t version = m_list->RowsVersion();

    // In any order; a number that is no row is passed over.
    EXPECT_EQ(m_list->DeleteRows({5, 0, 2, 42, 2}), 3u);
    ASSERT_EQ(m_list->GetItemCount(), 4);
    EXPECT_EQ(Row(0), before[1]);
    EXPECT_EQ(Row(1), before[3]);
    EXPECT_EQ(Row(2), before[4]);
    EXPECT_EQ(Row(3), before[6]);
    EXPECT_EQ(Image(2), IMAGE_ANSWERED);
    EXPECT_EQ(Selection(), (std::vector<long>{0, 1, 3}));
    EXPECT_EQ(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 1);
    EXPECT_NE(m_list->RowsVersion(), version);
    ExpectStripes();

    EXPECT_TRUE(m_list->UndoDelete());
    ASSERT_EQ(m_list->GetItemCount(), 7);
    for (long row = 0; row < 7; ++row)
        EXPECT_EQ(Row(row), before[static_cast<size_t>(row)]) << "row " << row << ": kept as typed";
    EXPECT_EQ(Image(4), IMAGE_ANSWERED);
    EXPECT_EQ(Selection(), (std::vector<long>{1, 3, 6}));
    EXPECT_EQ(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 3);
    EXPECT_EQ(m_list->RowsVersion(), version) << "the rows are where they were before the delete";
    ExpectStripes();
    EXPECT_EQ(m_list->MarkProxy("10.0.0.9", true, ""), 2) << "the restored rows are searched";
    EXPECT_FALSE(m_list->UndoDelete()) << "one delete, one undo";
}

// Undo is one level: a row that comes or goes after a delete of many rows, or a
// delete of many after a single Delete, leaves only the last change to undo.
TEST_F(ListViewTest, DeleteRowsIsOneLevelOfUndoLikeTheOthers)
{
    AddRows(5);
    m_list->DeleteRows({0, 1});
    const uint64_t afterDelete = m_list->RowsVersion();
    AddRow("10.0.0.8");
    EXPECT_NE(m_list->RowsVersion(), afterDelete);
    EXPECT_FALSE(m_list->UndoDelete()) << "the rows' places no longer hold";
    EXPECT_EQ(m_list->GetItemCount(), 4);

    Select({0});
    Command(ID_DELETE);
    m_list->DeleteRows({0});
    EXPECT_TRUE(m_list->UndoDelete());
    EXPECT_FALSE(m_list->UndoDelete()) << "the single Delete before is no longer undone";
    EXPECT_EQ(m_list->GetItemCount(), 3);
    EXPECT_EQ(Text(0, COL_IPNR), "10.0.0.4");

    m_list->DeleteRows({0});
    dkProxyList loaded;
    const dkProxy proxy("", "10.1.0.1", "3128", 80);
    loaded.Add(&proxy);
    m_list->FillFromList(&loaded);
    EXPECT_FALSE(m_list->UndoDelete()) << "a list loaded since replaced the rows";
    EXPECT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(m_list->DeleteRows({}), 0u);
    EXPECT_EQ(m_list->DeleteRows({7}), 0u);
}

TEST_F(ListViewTest, MarkProxyMarksTheFirstRowWhoseAddressBeginsWithTheHost)
{
    AddRow("10.0.0.15");
    AddRow("10.0.0.1");
    EXPECT_EQ(m_list->MarkProxy("10.0.0.1:8080", true, ""), 0) << "prefix match from the top";
    EXPECT_EQ(Image(0), IMAGE_ANSWERED);
    EXPECT_EQ(Text(0, COL_NAME), "n") << "an empty name changes only the image";
    EXPECT_EQ(Image(1), IMAGE_NO_ANSWER);

    EXPECT_EQ(m_list->MarkProxy("10.0.0.15", false, "peer"), 0);
    EXPECT_EQ(Image(0), IMAGE_NO_ANSWER);
    EXPECT_EQ(Text(0, COL_NAME), "peer");

    EXPECT_EQ(m_list->MarkProxy("10.0.0.2:80", true, "x"), -1);
    // Regression: an empty host matched every address and marked row 0.
    EXPECT_EQ(m_list->MarkProxy(":80", true, "x"), -1);
    EXPECT_EQ(Image(0), IMAGE_NO_ANSWER);
}

TEST_F(ListViewTest, FillFromListReplacesTheRowsAndEmptiesTheList)
{
    AddRows(3);
    dkProxyList list;
    EXPECT_EQ(m_list->FillFromList(&list), 0);
    EXPECT_EQ(m_list->GetItemCount(), 0);

    dkProxy one(" one ", "10.2.0.1", "3128", 45);
    one.m_KeepAlive = 900;
    const dkProxy two("two", "10.2.0.2", "8080", 80);
    list.Add(&one);
    list.Add(&two);
    EXPECT_EQ(m_list->FillFromList(&list), 2);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(Row(0), (dkProxyTexts{"10.2.0.1", "3128", "one", "45", "900"}));
    EXPECT_EQ(Image(1), IMAGE_NO_ANSWER);
    ExpectStripes();
}

TEST_F(ListViewTest, StoreToListMakesNormalisedRecordsOfEveryRow)
{
    dkProxyList list;
    const dkProxy stale("stale", "10.9.9.9", "1", 80);
    list.Add(&stale);
    EXPECT_EQ(m_list->StoreToList(&list), 0);
    EXPECT_EQ(list.Count(), 0u);

    AddRow("10.0.0.1", "5", "20", "a");
    AddRow("10.0.0.2", "30", "600", "b");
    EXPECT_EQ(m_list->StoreToList(&list), 2);
    const dkProxy* first = list.GetNext(true);
    const dkProxy* second = list.GetNext(false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->m_Timeout, 80);
    EXPECT_EQ(first->m_KeepAlive, 300);
    EXPECT_EQ(second->m_Name, "b");
    EXPECT_EQ(second->m_KeepAlive, 600);
    EXPECT_EQ(Text(0, COL_TIMEOUT), "5") << "the view keeps showing what was typed";
    EXPECT_EQ(Text(0, COL_KEEPALIVE), "20");
}

// The real main window, for the commands that reach the main panel.
class ListInFrameTest : public testing::Test
{
protected:
    ListInFrameTest()
    {
        m_frame = new dkFrame(APP_TITLE, wxDefaultPosition, wxSize(710, 500));
        m_frame->Show(true);
        dkFlushEvents();
        m_list = m_frame->GetPanel()->GetList();
    }
    ~ListInFrameTest() override
    {
        if (m_frame)
            m_frame->Destroy();
        dkFlushEvents();
    }
    // A popup command as it travels up from the list, and the lookup or exchange it
    // starts awaited.
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_list);
        m_list->ProcessWindowEvent(event);
        dkWaitUntil([this] { return !m_list->IsLookingUp(); }, 60000);
    }
    wxTextCtrl* Field(int id) { return dynamic_cast<wxTextCtrl*>(m_frame->GetPanel()->FindWindow(id)); }
    int Image(long row)
    {
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        m_list->GetItem(item);
        return item.GetImage();
    }

    dkTempWorkDir m_workDir;
    wxWeakRef<dkFrame> m_frame;
    dkListCtrl* m_list;
};

TEST_F(ListInFrameTest, CommitWithoutSelectionDoesNothing)
{
    m_list->InsertRow(-1, dkProxyTexts{"127.0.0.1", "1", "", "80", "300"});
    const wxString before = Field(ID_CONNECTION)->GetValue();
    Command(ID_COMMIT);
    EXPECT_EQ(Field(ID_CONNECTION)->GetValue(), before);
    EXPECT_FALSE(m_frame->GetPanel()->IsConnected());
}

TEST_F(ListInFrameTest, CommitConnectsThroughTheFirstSelectedProxyAndSendMarksItsRow)
{
    const std::string reply = "HTTP/1.0 200 OK\n\nhello";
    dkLoopbackPeer peer(dkPeerScript{reply});
    const wxString port = wxString::Format("%d", peer.Port());
    m_list->InsertRow(-1, dkProxyTexts{"127.0.0.1", port, "loop", "15", "400"});
    m_list->InsertRow(-1, dkProxyTexts{"127.0.0.1", "1", "other", "9", "20"});
    m_list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);

    Command(ID_COMMIT);
    dkPanel* panel = m_frame->GetPanel();
    EXPECT_TRUE(panel->IsConnected());
    EXPECT_EQ(Field(ID_CONNECTION)->GetValue(), "127.0.0.1:" + port);
    EXPECT_EQ(panel->GetTimeout(), 15);
    EXPECT_EQ(panel->GetKeepAlive(), 400);

    wxTEST_DIALOG(
        {
            wxCommandEvent click(wxEVT_BUTTON, ID_SEND);
            click.SetEventObject(panel->FindWindow(ID_SEND));
            panel->FindWindow(ID_SEND)->ProcessWindowEvent(click);
            dkWaitUntil([&] { return !panel->IsExchanging(); }, 60000);
        },
        dkExpectMessage(wxString::Format(" %d bytes recieved !", int(reply.size()))));
    EXPECT_EQ(Image(0), IMAGE_ANSWERED);
    EXPECT_EQ(Image(1), IMAGE_NO_ANSWER);
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_NE(peer.Requests()[0].find("Keep-Alive: 400"), std::string::npos) << peer.Requests()[0];
}

} // namespace
