// The pages behind the List page are built when first needed, not at start-up: when
// they are shown, or when code asks the panel for them. A page built late must look
// and behave as one built at once.
#include "exchange/frame_fixture.h"

#include "check/check_page_ui.h"
#include "proxies/proxy_dialog_ui.h"
#include "request/soap_page_ui.h"

#include <wx/notebook.h>
#include <wx/radiobox.h>

namespace {

using LazyPagesTest = MainFrameTest;

struct LazyPageCase
{
    const char* title;
    int fieldId; // a text field on the page
    int wideId;  // a control the page's layout makes wider than 300 pixels
};

const LazyPageCase LAZY_PAGES[] = {
    {"Transfer", ID_SEND_TEXT, ID_SEND_TEXT},
    {"SOAP", ID_SOAP_ACTION, ID_SOAP_TEMPLATE},
    {"Check", ID_CHECK_EXPECT, ID_CHECK_RESULTS},
};

size_t PageIndex(wxNotebook* notebook, const wxString& title)
{
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (notebook->GetPageText(i) == title)
            return i;
    ADD_FAILURE() << "no page " << title;
    return 0;
}

} // namespace

TEST_F(LazyPagesTest, OnlyTheShownPagesAreBuiltAtStart)
{
    wxNotebook* notebook = Panel()->GetNotebook();
    ASSERT_EQ(notebook->GetPageCount(), 5u);
    for (const LazyPageCase& page : LAZY_PAGES) {
        auto* lazy = dynamic_cast<dkLazyPage*>(notebook->GetPage(PageIndex(notebook, page.title)));
        ASSERT_NE(lazy, nullptr) << page.title;
        EXPECT_FALSE(lazy->IsBuilt()) << page.title;
        EXPECT_TRUE(lazy->GetChildren().empty()) << page.title;
    }
    // The proxy dialog is made when first opened.
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<dkDiaNeu*>(window), nullptr);
}

TEST_F(LazyPagesTest, APageIsBuiltWhenFirstShownAndKeepsItsControls)
{
    wxNotebook* notebook = Panel()->GetNotebook();
    for (const LazyPageCase& page : LAZY_PAGES) {
        SCOPED_TRACE(page.title);
        const size_t index = PageIndex(notebook, page.title);
        notebook->SetSelection(index);
        auto* field = dynamic_cast<wxTextCtrl*>(notebook->GetPage(index)->FindWindow(page.fieldId));
        ASSERT_NE(field, nullptr);
        // Laid out in the page's room, not left at a default size in a corner.
        wxWindow* wide = notebook->GetPage(index)->FindWindow(page.wideId);
        ASSERT_NE(wide, nullptr);
        EXPECT_TRUE(dkWaitUntil([&] { return wide->IsShownOnScreen() && wide->GetSize().x > 300; }, 2000))
            << wide->GetSize().x;
        field->SetValue("typed on the page");

        notebook->SetSelection(0);
        notebook->SetSelection(index);
        EXPECT_EQ(notebook->GetPage(index)->FindWindow(page.fieldId), field);
        EXPECT_EQ(field->GetValue(), "typed on the page");
    }
}

TEST_F(LazyPagesTest, CodeThatAsksForAPageGetsItBuiltWithoutSwitching)
{
    EXPECT_NE(Panel()->GetCheckPage()->FindWindow(ID_CHECK_ALL), nullptr);
    EXPECT_NE(Panel()->GetSoapPage()->FindWindow(ID_USE_MODE), nullptr);
    EXPECT_NE(Panel()->GetTransferPage()->FindWindow(ID_RESPONSE_TEXT), nullptr);
    EXPECT_EQ(Panel()->GetNotebook()->GetSelection(), 0);
}

TEST_F(LazyPagesTest, APageBuiltLateShowsWhatWasSetBefore)
{
    // Neither the SOAP action nor the data file name needs the SOAP page built.
    EXPECT_EQ(Panel()->CurrentRequest().soapAction, "");
    auto* soap = dynamic_cast<dkLazyPage*>(Panel()->GetNotebook()->FindWindow(ID_SOAP_PAGE));
    ASSERT_NE(soap, nullptr);
    EXPECT_FALSE(soap->IsBuilt());

    Panel()->SetMode(MODE_SOAP);
    Field(ID_HOST)->SetValue("example.org:8080");
    EXPECT_EQ(static_cast<wxRadioBox*>(Panel()->GetSoapPage()->FindWindow(ID_USE_MODE))->GetSelection(), 1);
    EXPECT_EQ(dynamic_cast<wxStaticText*>(Panel()->GetCheckPage()->FindWindow(ID_CHECK_WILL_SEND))->GetLabel(),
              "Will send: POST log/zqpost.pl (SOAP, Host: example.org:8080) straight to each row's address");

    Panel()->GetSoapPage()->SetSoapAction("urn:late#Ping");
    EXPECT_EQ(Panel()->CurrentRequest().soapAction, "urn:late#Ping");
}
