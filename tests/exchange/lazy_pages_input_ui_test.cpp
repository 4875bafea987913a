// A real click on a page's tab builds the page before it is shown, with its controls
// laid out and working. Runs serially, since it injects real input.
#include "exchange/frame_fixture.h"

#include "check/check_page_ui.h"

#include <wx/notebook.h>
#include <wx/uiaction.h>

namespace {

class LazyPageInputTest : public MainFrameTest
{
protected:
    LazyPageInputTest()
    {
        m_frame->Raise();
        EXPECT_TRUE(dkWaitUntil([this] { return Panel()->GetNotebook()->IsShownOnScreen(); }));
        dkRunEventLoopFor(200);
    }

    // A point on the tab of a page, in screen coordinates, found with the notebook's
    // own hit test along the row of tabs.
    bool TabPoint(int page, wxPoint* at)
    {
        wxNotebook* notebook = Panel()->GetNotebook();
        const int width = notebook->GetClientSize().x;
        for (int y = 4; y < 40; y += 4)
            for (int x = 2; x < width; x += 4)
                if (notebook->HitTest(wxPoint(x, y)) == page) {
                    *at = notebook->ClientToScreen(wxPoint(x + 6, y + 4));
                    return true;
                }
        return false;
    }

    void Click(const wxPoint& at)
    {
        wxUIActionSimulator mouse;
        mouse.MouseMove(at);
        dkRunEventLoopFor(50);
        mouse.MouseClick();
    }
};

} // namespace

TEST_F(LazyPageInputTest, AClickOnTheCheckTabBuildsThePageItShows)
{
    wxNotebook* notebook = Panel()->GetNotebook();
    const int index = notebook->FindPage(notebook->FindWindow(ID_CHECK_PAGE));
    ASSERT_EQ(index, 4);
    wxPoint tab;
    ASSERT_TRUE(TabPoint(index, &tab));
    Click(tab);
    ASSERT_TRUE(dkWaitUntil([&] { return notebook->GetSelection() == index; }, 2000));

    wxWindow* checkAll = notebook->FindWindow(ID_CHECK_ALL);
    ASSERT_NE(checkAll, nullptr);
    ASSERT_TRUE(dkWaitUntil([&] { return checkAll->IsShownOnScreen() && checkAll->GetSize().x > 40; }, 2000));
    // With no rows, "Check all" says so: the click reaches the page's handler.
    dkMessageRecorder messages;
    Click(checkAll->GetScreenPosition() + checkAll->GetSize() / 2);
    ASSERT_TRUE(dkWaitUntil([&] { return !messages.m_messages.empty(); }, 2000));
    EXPECT_EQ(messages.m_messages, std::vector<wxString>{"The list is empty: there is nothing to check."});
}
