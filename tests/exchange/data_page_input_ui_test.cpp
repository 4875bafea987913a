// Real typing into the Data page after its text was put there while another page was
// in front: the page keeps its text apart from the view while hidden, and must join
// them again whenever it comes to the front. Runs serially, since it injects real input.
#include "exchange/frame_fixture.h"

#include <wx/uiaction.h>

namespace {

class DataPageInputTest : public MainFrameTest
{
protected:
    DataPageInputTest() { m_frame->Raise(); }

    void ShowPage(wxWindow* page)
    {
        wxNotebook* notebook = Panel()->GetNotebook();
        notebook->SetSelection(static_cast<size_t>(notebook->FindPage(page)));
        EXPECT_TRUE(dkWaitUntil([page] { return page->IsShownOnScreen(); }));
        dkRunEventLoopFor(100);
    }

    // Types text at the end of the Data page, as a user does; true once the value has it.
    bool TypeAtEnd(const wxString& before, const wxString& typed)
    {
        wxTextCtrl* data = Field(ID_DATA);
        data->SetFocus();
        data->SetInsertionPointEnd();
        dkRunEventLoopFor(100);
        wxUIActionSimulator keys;
        keys.Text(typed.utf8_str());
        return dkWaitUntil([&] { return data->GetValue() == before + typed; }, 2000);
    }
};

} // namespace

TEST_F(DataPageInputTest, TextPutWhileHiddenTakesTypingEachTimeThePageComesToTheFront)
{
    wxString text = "first=1\nsecond=2";
    Panel()->DataText(text, true);
    EXPECT_EQ(Field(ID_DATA)->GetValue(), text);

    // In front, away (the Transfer page) and in front again: each time the typing
    // must reach the text that is read and sent.
    ShowPage(Field(ID_DATA));
    ASSERT_TRUE(TypeAtEnd(text, "x")) << Field(ID_DATA)->GetValue();
    ShowPage(TransferPage());
    EXPECT_EQ(Field(ID_DATA)->GetValue(), text + "x");

    wxString replaced = "third=3";
    Panel()->DataText(replaced, true);
    ShowPage(Field(ID_DATA));
    ASSERT_TRUE(TypeAtEnd(replaced, "y")) << Field(ID_DATA)->GetValue();
    wxString sent;
    Panel()->DataText(sent, false);
    EXPECT_EQ(sent, "third=3y");
}
