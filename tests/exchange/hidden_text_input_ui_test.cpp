// Real typing into the Data page after its text was put there while another page was
// in front: the page keeps its text apart from the view while hidden, and must join
// them again whenever it comes to the front. Runs serially, since it injects real input.
#include "exchange/frame_fixture.h"

#include <wx/uiaction.h>

namespace {

class HiddenTextInputTest : public MainFrameTest
{
protected:
    HiddenTextInputTest() { m_frame->Raise(); }

    void ShowPage(wxWindow* page)
    {
        wxNotebook* notebook = Panel()->GetNotebook();
        notebook->SetSelection(static_cast<size_t>(notebook->FindPage(page)));
        EXPECT_TRUE(dkWaitUntil([page] { return page->IsShownOnScreen(); }));
        dkRunEventLoopFor(100);
    }

    // Types text at the end of a box, as a user does; true once its value has it.
    static bool TypeAtEnd(wxTextCtrl* box, const wxString& before, const wxString& typed)
    {
        box->SetFocus();
        box->SetInsertionPointEnd();
        dkRunEventLoopFor(100);
        wxUIActionSimulator keys;
        keys.Text(typed.utf8_str());
        return dkWaitUntil([&] { return box->GetValue() == before + typed; }, 2000);
    }
};

} // namespace

TEST_F(HiddenTextInputTest, TextPutWhileHiddenTakesTypingEachTimeItsPageComesToTheFront)
{
    struct Case {
        const char* what;
        std::function<wxTextCtrl*()> box;
        std::function<wxWindow*()> page;
        std::function<void(const wxString&)> put;
    };
    const Case cases[] = {
        {"Data page", [this] { return Field(ID_DATA); }, [this] { return Field(ID_DATA); },
         [this](const wxString& text) {
             wxString copy = text;
             Panel()->DataText(copy, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowPage(m_frame->GetPanel()->GetList());
        const wxString text = "first=1\nsecond=2";
        c.put(text);
        EXPECT_EQ(c.box()->GetValue(), text);

        // In front, away and in front again: each time the typing must reach the text
        // that is read and sent.
        ShowPage(c.page());
        ASSERT_TRUE(TypeAtEnd(c.box(), text, "x")) << c.box()->GetValue();
        ShowPage(m_frame->GetPanel()->GetList());
        EXPECT_EQ(c.box()->GetValue(), text + "x");

        const wxString replaced = "third=3";
        c.put(replaced);
        ShowPage(c.page());
        ASSERT_TRUE(TypeAtEnd(c.box(), replaced, "y")) << c.box()->GetValue();
        EXPECT_EQ(c.box()->GetValue(), "third=3y");
    }
}
