// Real input for checking again and cleaning up: a click on "Check again what did not
// answer", and Edit > "Delete rows that did not answer" and Edit > Undo through the
// menu bar's keys. Runs serially, since it injects real input.
#include "check/check_fixture.h"

#include "support/fault_peer.h"

#include <wx/uiaction.h>

namespace {

const std::string NO_REPLY = "connected but no reply within the time-out";

class CheckAgainInputTest : public CheckPageTest
{
protected:
    CheckAgainInputTest()
    {
        m_frame->Raise();
        ShowPage(Page());
        EXPECT_TRUE(dkWaitUntil([this] { return Results()->IsShownOnScreen(); }));
        dkRunEventLoopFor(200);
    }

    void ShowPage(wxWindow* page)
    {
        wxNotebook* notebook = Panel()->GetNotebook();
        notebook->SetSelection(static_cast<size_t>(notebook->FindPage(page)));
    }

    void ClickButtonForReal(int id)
    {
        wxWindow* button = PageWindow(id);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->IsShownOnScreen());
        wxUIActionSimulator mouse;
        mouse.MouseMove(button->ClientToScreen(wxPoint(button->GetClientSize().x / 2, button->GetClientSize().y / 2)));
        dkRunEventLoopFor(50);
        mouse.MouseClick();
    }

    // A command of the Edit menu by its keys: Alt+E opens the menu, the item's
    // underlined letter chooses it. The keys go to the window under the pointer.
    void EditMenu(char letter)
    {
        wxUIActionSimulator keys;
        keys.MouseMove(m_frame->ClientToScreen(wxPoint(m_frame->GetClientSize().x / 2, 20)));
        dkRunEventLoopFor(50);
        keys.Char('e', wxMOD_ALT);
        dkRunEventLoopFor(300);
        keys.Char(letter);
        dkRunEventLoopFor(100);
    }

    std::vector<wxString> ListNames()
    {
        std::vector<wxString> names;
        for (long row = 0; row < List()->GetItemCount(); ++row)
            names.push_back(List()->GetItemText(row, COL_NAME));
        return names;
    }
};

} // namespace

TEST_F(CheckAgainInputTest, AClickOnCheckAgainChecksOnlyTheRowsThatDidNotAnswer)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer slow(dkFaultKind::Answer, REPLY_200, true, 600);
    AddRow(ok.Port(), "a");
    AddRow(slow.Port(), "b");
    AddRow(ok.Port(), "c");
    AddRow(slow.Port(), "d");
    SetCheckTimeout("0.3");
    CheckAllToTheEnd();
    ASSERT_EQ(Column(CHECK_COL_VERDICT), (std::vector<std::string>{"answered", NO_REPLY, "answered", NO_REPLY}));

    SetCheckTimeout("5");
    ClickButtonForReal(ID_CHECK_AGAIN);
    ASSERT_TRUE(dkWaitUntil([&] { return Page()->IsRunning() || slow.Accepted() == 4; }, 3000))
        << "the click started nothing";
    ASSERT_TRUE(dkWaitUntil([&] { return !Page()->IsRunning(); }, 5000));
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(Column(CHECK_COL_VERDICT), (std::vector<std::string>{"answered", "answered", "answered", "answered"}));
    EXPECT_EQ(slow.Accepted(), 4);
    EXPECT_EQ(ok.Accepted(), 2) << "the answering rows were not asked again";
    for (long row = 0; row < 4; ++row)
        EXPECT_EQ(RowImage(row), IMAGE_ANSWERED) << row;
    EXPECT_FALSE(PageWindow(ID_CHECK_AGAIN)->IsEnabled());
}

TEST_F(CheckAgainInputTest, EditDeleteRowsThatDidNotAnswerAndOneUndoThroughTheMenuKeys)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer forbidden(dkFaultKind::Answer, REPLY_403);
    dkFaultPeer closing(dkFaultKind::Close);
    AddRow(forbidden.Port(), "f");
    AddRow(ok.Port(), "a");
    AddRow(closing.Port(), "c");
    AddRow(ok.Port(), "b");
    AddRow(forbidden.Port(), "g");
    CheckAllToTheEnd();

    EditMenu('d');
    ASSERT_TRUE(dkWaitUntil([&] { return List()->GetItemCount() == 2; }, 3000)) << "nothing was deleted";
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"a", "b"}));
    EXPECT_TRUE(dkWaitUntil([&] { return Panel()->GetNotebook()->GetCurrentPage() == List(); }, 1000));
    EXPECT_TRUE(m_frame->GetMenuBar()->GetMenu(1)->IsEnabled(ID_UNDO));

    EditMenu('u');
    ASSERT_TRUE(dkWaitUntil([&] { return List()->GetItemCount() == 5; }, 3000)) << "Undo brought nothing back";
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"f", "a", "c", "b", "g"}));
    EXPECT_EQ(RowImage(0), IMAGE_NO_ANSWER);
    EXPECT_EQ(RowImage(1), IMAGE_ANSWERED);
    EXPECT_FALSE(m_frame->GetMenuBar()->GetMenu(1)->IsEnabled(ID_UNDO));
}
