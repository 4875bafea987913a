// Real mouse input on the list view: the press travels through the X server and the
// control's inner windows exactly as a user's does.

#include "support/ui_support.h"

#include "proxies/proxy_list_ui.h"

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

// Shows points as (x, y) in failure messages.
static void PrintTo(const wxPoint& point, std::ostream* out)
{
    *out << "(" << point.x << ", " << point.y << ")";
}

namespace {

// The list view, noting where and with which selection its popup menu opens. The
// menu is shown for real and closed with the Escape key shortly after.
class dkProbeList : public dkListCtrl
{
public:
    using dkListCtrl::dkListCtrl;

    int m_popups = 0;
    wxPoint m_popupAt;
    std::vector<long> m_selectionAtPopup;

protected:
    bool DoPopupMenu(wxMenu* menu, int x, int y) override
    {
        ++m_popups;
        m_popupAt = wxPoint(x, y);
        m_selectionAtPopup.clear();
        for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
             row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            m_selectionAtPopup.push_back(row);
        wxTimer closer;
        closer.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxUIActionSimulator().Char(WXK_ESCAPE); });
        closer.StartOnce(300);
        return dkListCtrl::DoPopupMenu(menu, x, y);
    }
};

class ListRightClickTest : public testing::Test
{
protected:
    ListRightClickTest()
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "right click", wxPoint(40, 40), wxSize(700, 400));
        m_list = new dkProbeList(m_frame, nullptr);
        for (int i = 1; i <= 5; ++i)
            m_list->InsertRow(-1, dkProxyTexts{wxString::Format("10.0.0.%d", i), "3128", "", "80", "300"});
        m_list->ColourRows(0);
        m_frame->Show();
        m_frame->Raise();
        EXPECT_TRUE(dkWaitUntil([this] { return m_list->IsShownOnScreen(); }));
        dkRunEventLoopFor(200);
    }
    ~ListRightClickTest() override
    {
        m_frame->Destroy();
        dkFlushEvents();
    }

    // Presses the right button at a point of the view (client coordinates) and waits
    // until the popup has come and gone.
    void RightClickAt(const wxPoint& client)
    {
        const int before = m_list->m_popups;
        wxUIActionSimulator mouse;
        mouse.MouseMove(m_list->ClientToScreen(client));
        dkRunEventLoopFor(100);
        mouse.MouseClick(wxMOUSE_BTN_RIGHT);
        EXPECT_TRUE(dkWaitUntil([&] { return m_list->m_popups > before; }, 5000)) << "no popup menu opened";
        dkRunEventLoopFor(100);
    }
    std::vector<long> Selection() { return dkSelectedRows(m_list); }

    wxFrame* m_frame;
    dkProbeList* m_list;
};

TEST_F(ListRightClickTest, PressOnAnotherRowOpensTheMenuAtThePointerAndKeepsTheSelection)
{
    m_list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxRect row;
    ASSERT_TRUE(m_list->GetItemRect(3, row));
    const wxPoint target(row.x + 40, row.y + row.height / 2);
    RightClickAt(target);
    EXPECT_EQ(m_list->m_popupAt, target) << "the menu opens where the pointer is";
    EXPECT_EQ(m_list->m_selectionAtPopup, std::vector<long>{0});
    EXPECT_EQ(Selection(), std::vector<long>{0}) << "the press selected nothing";
}

TEST_F(ListRightClickTest, PressBelowTheRowsAndOnTheHeaderOpensTheMenuToo)
{
    m_list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    const wxSize size = m_list->GetClientSize();
    const wxPoint below(size.x / 2, size.y - 20);
    RightClickAt(below);
    EXPECT_EQ(m_list->m_popupAt, below);

    const wxPoint header(30, 5);
    RightClickAt(header);
    EXPECT_EQ(m_list->m_popupAt, header);
    EXPECT_EQ(m_list->m_popups, 2);
    EXPECT_EQ(Selection(), std::vector<long>{1});
}

} // namespace
