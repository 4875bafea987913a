#include "exchange/frame_fixture.h"

#include "app/about_ui.h"
#include "base/version.h"
#include "proxies/proxy_list_ui.h"

#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/tokenzr.h>

namespace {

// The expectation keeps a pointer to this, so it must live until wxTEST_DIALOG returns. Passed to
// several calls, shown adds up while title and text are those of the last box.
struct AboutSeen
{
    int shown = 0;
    wxString title;
    wxString text;
};

// Checks the About box as it is about to be shown, records what it says and
// closes it with OK.
dkExpectDialog<wxDialog> ExpectAboutBox(wxWindow* parent, AboutSeen* seen)
{
    return dkExpectDialog<wxDialog>([parent, seen](wxDialog* dialog) {
        ++seen->shown;
        seen->title = dialog->GetTitle();
        EXPECT_EQ(dialog->GetParent(), parent);
        EXPECT_EQ(dialog->GetSize(), wxSize(150, 130));
        EXPECT_EQ(dialog->GetName(), "dialog");

        wxStaticText* text = nullptr;
        wxButton* ok = nullptr;
        for (wxWindow* child : dialog->GetChildren()) {
            if (auto* t = dynamic_cast<wxStaticText*>(child))
                text = t;
            if (auto* b = dynamic_cast<wxButton*>(child))
                ok = b;
        }
        // The loop above keeps the last child of a type; two children with both pointers set means
        // exactly one text and one button.
        EXPECT_EQ(dialog->GetChildren().size(), 2u);
        if (!text || !ok) {
            ADD_FAILURE() << "the About box needs its text and its OK button";
            return wxID_OK;
        }
        seen->text = text->GetLabel();
        EXPECT_EQ(ok->GetId(), wxID_OK);
        EXPECT_EQ(ok->GetLabel(), "OK");

        // The box keeps its fixed size, so text and button must fit into it.
        const wxSize textSize = text->GetBestSize();
        const wxSize buttonSize = ok->GetBestSize();
        EXPECT_LE(textSize.x, 150) << "a line of the About text is cut off";
        // Margin, text, margin, button: a text 60 high and a button 34 high need 5 + 60 + 5 + 34 =
        // 104, which fits into 130.
        EXPECT_LE(5 + textSize.y + 5 + buttonSize.y, 130) << "the OK button does not fit under the text";
        return wxID_OK;
    });
}

using AboutBoxTest = MainFrameTest;

} // namespace

TEST_F(AboutBoxTest, NamesTheProgramItsVersionAuthorsAndPurpose)
{
    AboutSeen seen;
    wxTEST_DIALOG(dkShowAboutBox(m_frame.get()), ExpectAboutBox(m_frame.get(), &seen));
    EXPECT_EQ(seen.title, "kalvor relayprober info");
    // Empty tokens are kept, so a blank line would count: "a\n\nb" gives three lines, not two.
    const wxArrayString lines = wxStringTokenize(seen.text, "\n", wxTOKEN_RET_EMPTY_ALL);
    ASSERT_EQ(lines.size(), 4u) << seen.text;
    EXPECT_EQ(lines[0], APP_TITLE);
    EXPECT_EQ(lines[1], "Version " RELAYPROBER_VERSION);
    EXPECT_TRUE(lines[2].StartsWith("by ")) << lines[2];
    EXPECT_FALSE(lines[3].empty());
}

TEST_F(AboutBoxTest, MenuAndPopupShowTheSameBoxEachTimeAnew)
{
    AboutSeen fromMenu;
    for (int i = 0; i < 2; ++i) {
        wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
        about.SetEventObject(m_frame.get());
        wxTEST_DIALOG(m_frame->ProcessWindowEvent(about), ExpectAboutBox(m_frame.get(), &fromMenu));
    }
    EXPECT_EQ(fromMenu.shown, 2);

    // The popup's "&About" as the toolkit delivers it: from the menu to the list
    // view that showed it, then up the window chain to the frame.
    dkListCtrl* list = Panel()->GetList();
    wxMenu* popup = list->GetPopupMenu();
    ASSERT_NE(popup->FindItem(wxID_ABOUT), nullptr);
    EXPECT_EQ(popup->GetLabel(wxID_ABOUT), "&About");
    AboutSeen fromPopup;
    for (int i = 0; i < 2; ++i) {
        // No popup is really open here, so the window that SendEvent passes the command on to is
        // set by hand, and cleared again afterwards.
        popup->SetInvokingWindow(list);
        wxTEST_DIALOG(popup->SendEvent(wxID_ABOUT), ExpectAboutBox(m_frame.get(), &fromPopup));
        popup->SetInvokingWindow(nullptr);
    }
    EXPECT_EQ(fromPopup.shown, 2);
    EXPECT_EQ(fromPopup.title, fromMenu.title);
    EXPECT_EQ(fromPopup.text, fromMenu.text);

    // A box that was merely hidden on closing would still be in this list.
    for (wxWindow* top : wxTopLevelWindows)
        EXPECT_NE(top->GetLabel(), "kalvor relayprober info") << "the box is discarded when it closes";
}
