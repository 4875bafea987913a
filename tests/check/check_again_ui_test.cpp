// Checking again on the Check page: "Check selected" with results selected, "Check
// again what did not answer" and a Stop in the middle of it, what the page says it
// will send, and Edit > "Delete rows that did not answer" with its Undo. Against
// loopback peers in this process.
#include "check/check_fixture.h"

#include <wx/combobox.h>

#include "request/soap_page_ui.h"
#include "support/fault_peer.h"

#include <wx/radiobox.h>

namespace {

const std::string DOT = "\xC2\xB7";
const std::string NO_REPLY = "connected but no reply within the time-out";
const char* const LIST_CHANGED = "Rows have come or gone on the List page since the check: its results no longer "
                                 "name the rows. Check the list again first.";
const std::string WARNING =
    "The Host is this machine: every proxy would fetch the page from itself, not from your server.";

class CheckAgainTest : public CheckPageTest
{
protected:
    std::string Label(int id) { return dynamic_cast<wxStaticText*>(PageWindow(id))->GetLabel().utf8_string(); }
    bool WarningShown() { return PageWindow(ID_CHECK_HOST_WARNING)->IsShown(); }
    void SelectResult(long position)
    {
        Results()->SetItemState(position, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    void WaitForTheEnd()
    {
        ASSERT_TRUE(dkWaitUntil([&] { return !Page()->IsRunning(); }, 5000)) << "the check did not end";
    }
    // The SOAP page's mode choice as the radio box reports a click.
    void ChooseMode(int selection)
    {
        wxWindow* box = Panel()->GetSoapPage()->FindWindow(ID_USE_MODE);
        ASSERT_NE(box, nullptr);
        dynamic_cast<wxRadioBox*>(box)->SetSelection(selection);
        wxCommandEvent event(wxEVT_RADIOBOX, ID_USE_MODE);
        event.SetInt(selection);
        event.SetEventObject(box);
        box->ProcessWindowEvent(event);
    }
};

} // namespace

// Results selected on the Check page, where the button is, win over rows selected on
// the List page: they are checked again and their new results take the old ones'
// place among the others. With none selected there, the List page's rows are checked.
TEST_F(CheckAgainTest, CheckSelectedTakesTheResultsSelectedFirstAndChecksThemAgainInPlace)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer slow(dkFaultKind::Answer, REPLY_200, true, 600);
    AddRow(ok.Port(), "a");
    AddRow(slow.Port(), "b");
    AddRow(ok.Port(), "c");
    SetCheckTimeout("0.3");
    CheckAllToTheEnd();
    ASSERT_EQ(Column(CHECK_COL_VERDICT), (std::vector<std::string>{"answered", NO_REPLY, "answered"}));
    EXPECT_TRUE(PageWindow(ID_CHECK_AGAIN)->IsEnabled());

    SetCheckTimeout("5");
    SelectResult(1);
    List()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ClickOnPage(ID_CHECK_SELECTED);
    WaitForTheEnd();
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Column(CHECK_COL_VERDICT), (std::vector<std::string>{"answered", "answered", "answered"}));
    EXPECT_EQ(slow.Accepted(), 2);
    EXPECT_EQ(ok.Accepted(), 2) << "only the result selected was checked again";
    EXPECT_EQ(RowImage(1), IMAGE_ANSWERED);
    EXPECT_EQ(ProgressCounts(), "3 of 3 checked " + DOT + " 3 answered");
    EXPECT_FALSE(PageWindow(ID_CHECK_AGAIN)->IsEnabled()) << "every row answered";
    EXPECT_EQ(Results()->GetSelectedItemCount(), 0);

    ClickOnPage(ID_CHECK_SELECTED);
    WaitForTheEnd();
    EXPECT_EQ(Column(CHECK_COL_NAME), std::vector<std::string>{"c"});
    EXPECT_EQ(ok.Accepted(), 3);
}

// A Stop while rows are checked again leaves the rows it did not reach with the
// results they had; the answering rows were never asked again.
TEST_F(CheckAgainTest, AStopWhileCheckingAgainGivesTheRowsNotReachedTheirOldResultsBack)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer silent(dkFaultKind::Silent);
    AddRow(ok.Port(), "a");
    AddRow(silent.Port(), "s1");
    AddRow(ok.Port(), "b");
    AddRow(silent.Port(), "s2");
    SetCheckTimeout("0.3");
    CheckAllToTheEnd();
    ASSERT_EQ(Column(CHECK_COL_VERDICT), (std::vector<std::string>{"answered", NO_REPLY, "answered", NO_REPLY}));

    // Each row's own time-out (80 s) now: the silent rows stay in the check.
    SetCheckTimeout("");
    ClickOnPage(ID_CHECK_AGAIN);
    ASSERT_TRUE(Page()->IsRunning());
    EXPECT_FALSE(PageWindow(ID_CHECK_AGAIN)->IsEnabled());
    ASSERT_TRUE(dkWaitUntil([&] { return silent.Accepted() == 4; }));
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"a", "b"})) << "the rows checked again left";
    EXPECT_EQ(ProgressText().rfind("2 of 4 checked " + DOT + " 2 answered", 0), 0u) << ProgressText();

    ClickOnPage(ID_CHECK_STOP);
    EXPECT_FALSE(Page()->IsRunning());
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"a", "s1", "b", "s2"}));
    EXPECT_EQ(Column(CHECK_COL_VERDICT), (std::vector<std::string>{"answered", NO_REPLY, "answered", NO_REPLY}));
    EXPECT_EQ(ProgressCounts(), "4 of 4 checked " + DOT + " 2 answered " + DOT + " stopped");
    EXPECT_EQ(ok.Accepted(), 2);
    EXPECT_TRUE(PageWindow(ID_CHECK_AGAIN)->IsEnabled());
}

// Edit > "Delete rows that did not answer" goes by the last check's results only
// while they still name the List page's rows; Undo puts the rows back where they
// were, and the results name them again.
TEST_F(CheckAgainTest, DeleteRowsThatDidNotAnswerGoesByResultsThatStillNameTheRows)
{
    EXPECT_EQ(m_frame->DeleteRowsNotAnswering(),
              "There are no check results to go by: check the list on the Check page first.");
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer forbidden(dkFaultKind::Answer, REPLY_403);
    AddRow(ok.Port(), "a");
    AddRow(forbidden.Port(), "f1");
    AddRow(ok.Port(), "b");
    AddRow(forbidden.Port(), "f2");
    AddRow(ok.Port(), "unchecked");
    for (long row : {0, 1, 2, 3})
        List()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ClickOnPage(ID_CHECK_SELECTED);
    WaitForTheEnd();

    EXPECT_EQ(m_frame->DeleteRowsNotAnswering(), "");
    ASSERT_EQ(List()->GetItemCount(), 3);
    EXPECT_EQ(List()->GetItemText(2, COL_NAME), "unchecked") << "a row the check did not reach stays";
    EXPECT_EQ(Panel()->GetNotebook()->GetCurrentPage(), List());
    EXPECT_EQ(m_frame->DeleteRowsNotAnswering(), LIST_CHANGED);
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_AGAIN), dkExpectMessage(LIST_CHANGED));
    EXPECT_EQ(forbidden.Accepted(), 2);

    m_frame->Undo();
    ASSERT_EQ(List()->GetItemCount(), 5);
    const char* const names[] = {"a", "f1", "b", "f2", "unchecked"};
    for (long row = 0; row < 5; ++row)
        EXPECT_EQ(List()->GetItemText(row, COL_NAME), names[row]);
    EXPECT_EQ(RowImage(1), IMAGE_NO_ANSWER);
    // The rows are where the check found them: its results name them again.
    ClickOnPage(ID_CHECK_AGAIN);
    WaitForTheEnd();
    EXPECT_EQ(forbidden.Accepted(), 4);

    // After a check in which every row reached answered there is nothing to delete.
    for (long row : {1, 3})
        List()->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    ClickOnPage(ID_CHECK_SELECTED);
    WaitForTheEnd();
    EXPECT_EQ(m_frame->DeleteRowsNotAnswering(), "Every proxy the check reached answered: there is no row to delete.");
    EXPECT_EQ(List()->GetItemCount(), 5);
}

// The line under the options says what a check would send, and follows the Host and
// Request fields and the mode as they change; the warning shows only while the Host
// is this machine, in proxy mode.
TEST_F(CheckAgainTest, TheWillSendLineFollowsTheFieldsAndTheMode)
{
    EXPECT_EQ(Label(ID_CHECK_WILL_SEND), "Will send: POST http://localhost/log/zqpost.pl through each proxy");
    EXPECT_TRUE(WarningShown());
    EXPECT_EQ(Label(ID_CHECK_HOST_WARNING), WARNING);

    Field(ID_HOST)->SetValue("example.org:8080");
    EXPECT_EQ(Label(ID_CHECK_WILL_SEND), "Will send: POST http://example.org:8080/log/zqpost.pl through each proxy");
    EXPECT_FALSE(WarningShown());
    Field(ID_REQUEST)->SetValue("x");
    EXPECT_EQ(Label(ID_CHECK_WILL_SEND), "Will send: POST http://example.org:8080/x through each proxy");

    ChooseMode(1);
    EXPECT_EQ(Label(ID_CHECK_WILL_SEND),
              "Will send: POST x (SOAP, Host: example.org:8080) straight to each row's address");
    Field(ID_HOST)->SetValue("127.0.0.1:8080");
    EXPECT_FALSE(WarningShown()) << "in SOAP mode the rows are the servers";
    ChooseMode(0);
    EXPECT_EQ(Label(ID_CHECK_WILL_SEND), "Will send: POST http://127.0.0.1:8080/x through each proxy");
    EXPECT_TRUE(WarningShown());
    dynamic_cast<wxComboBox*>(PanelWindow(ID_HTTP_METHOD))->SetValue("HEAD");
    EXPECT_EQ(Label(ID_CHECK_WILL_SEND), "Will send: HEAD http://127.0.0.1:8080/x through each proxy");
}
