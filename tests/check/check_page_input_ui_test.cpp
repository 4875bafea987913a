// Real mouse input on the Check page: a click on a column header of the results sorts
// them, a double click on a result shows its exchange on the Transfer page, a click on
// the Options row opens and closes it. Runs serially, since it injects real input.
#include "check/check_fixture.h"

#include "support/connect_peer.h"
#include "support/fault_peer.h"
#include "support/loopback_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"
#include "wire/request_text.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/stattext.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

class CheckInputTest : public CheckPageTest
{
protected:
    CheckInputTest()
    {
        m_frame->Raise();
        Panel()->GetNotebook()->SetSelection(static_cast<size_t>(Panel()->GetNotebook()->FindPage(Page())));
        EXPECT_TRUE(dkWaitUntil([this] { return Results()->IsShownOnScreen(); }));
        dkRunEventLoopFor(200);
    }

    wxWindow* Header() { return dkListHeader(Results()); }

    void ClickHeader(int column)
    {
        wxWindow* header = Header();
        ASSERT_NE(header, nullptr);
        int x = 0;
        for (int c = 0; c < column; ++c)
            x += Results()->GetColumnWidth(c);
        const wxPoint at = header->ClientToScreen(wxPoint(x + 20, header->GetClientSize().y / 2));
        wxUIActionSimulator mouse;
        mouse.MouseMove(at);
        // Longer than the double-click time: a second press that soon would be a
        // double click, which the header takes for no click at all.
        dkRunEventLoopFor(600);
        mouse.MouseClick();
        dkRunEventLoopFor(150);
    }

    wxCollapsiblePane* Options() { return dynamic_cast<wxCollapsiblePane*>(PageWindow(ID_CHECK_OPTIONS)); }

    // A real click on the title of the Options row, and the wait until it has opened
    // or closed and the page is laid out again.
    void ClickOptions()
    {
        const bool open = Options()->IsExpanded();
        wxUIActionSimulator mouse;
        mouse.MouseMove(Options()->ClientToScreen(wxPoint(40, 8)));
        // Apart from the click before: two that close together would be a double click.
        dkRunEventLoopFor(600);
        mouse.MouseClick();
        ASSERT_TRUE(dkWaitUntil([&] { return Options()->IsExpanded() != open; }, 2000))
            << "the click did not " << (open ? "close" : "open") << " the options";
        dkRunEventLoopFor(150);
    }

    // The windows the focus goes to, by identifier, for each press of Tab from the
    // Options row's title.
    std::vector<int> TabStopsFromOptions(int presses)
    {
        Options()->SetFocus();
        dkRunEventLoopFor(100);
        wxUIActionSimulator keys;
        std::vector<int> stops;
        for (int press = 0; press < presses; ++press) {
            keys.Char(WXK_TAB);
            dkRunEventLoopFor(100);
            const wxWindow* focus = wxWindow::FindFocus();
            stops.push_back(focus ? focus->GetId() : wxID_NONE);
        }
        return stops;
    }

    // A real click on the box of a check box, near its left end.
    void ClickBox(wxWindow* box)
    {
        wxUIActionSimulator mouse;
        mouse.MouseMove(box->ClientToScreen(wxPoint(8, box->GetClientSize().y / 2)));
        dkRunEventLoopFor(50);
        mouse.MouseClick();
    }

    void DoubleClickResult(long position)
    {
        wxRect row;
        ASSERT_TRUE(Results()->GetItemRect(position, row));
        wxUIActionSimulator mouse;
        mouse.MouseMove(Results()->ClientToScreen(wxPoint(row.x + 40, row.y + row.height / 2)));
        dkRunEventLoopFor(50);
        mouse.MouseDblClick();
    }
};

} // namespace

TEST_F(CheckInputTest, AClickOnAColumnHeaderSortsByItAndASecondOneReverses)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer forbidden(dkFaultKind::Answer, REPLY_403);
    AddRow(ok.Port(), "bravo");
    AddRow(forbidden.Port(), "charlie");
    AddRow(ok.Port(), "Alpha");
    dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_EXPECT))->SetValue("200 OK");
    CheckAllToTheEnd();
    ASSERT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"bravo", "charlie", "Alpha"})) << "list order";

    ClickHeader(CHECK_COL_NAME);
    EXPECT_TRUE(dkWaitUntil([&] { return Column(CHECK_COL_NAME)[0] == "Alpha"; }, 2000));
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
    ClickHeader(CHECK_COL_NAME);
    EXPECT_TRUE(dkWaitUntil([&] { return Column(CHECK_COL_NAME)[0] == "charlie"; }, 2000));
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"charlie", "bravo", "Alpha"}));

    // Another column starts ascending again; ties keep the list order.
    ClickHeader(CHECK_COL_VERDICT);
    EXPECT_TRUE(dkWaitUntil([&] { return Column(CHECK_COL_NAME)[0] == "bravo"; }, 2000));
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"bravo", "Alpha", "charlie"}));
}

TEST_F(CheckInputTest, ADoubleClickOnAResultShowsItsRequestAndReplyOnTheTransferPage)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer forbidden(dkFaultKind::Answer, REPLY_403);
    AddRow(ok.Port(), "ok");
    List()->InsertRow(-1, dkProxyTexts{"127.0.0.1", wxString::Format("%d", int(forbidden.Port())), "forbidden",
                                       "80", "1000"});
    CheckAllToTheEnd();

    DoubleClickResult(1);
    ASSERT_TRUE(dkWaitUntil([&] { return Panel()->GetNotebook()->GetCurrentPage() == TransferPage(); }, 2000))
        << "the Transfer page did not come to the front";
    // The request as written to this proxy: with its own keep-alive.
    const std::string request =
        dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "localhost", "Nr=12345&Daten=QWERTZU", 1000, "");
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), request);
    EXPECT_EQ(forbidden.Requests(), std::vector<std::string>{request});
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), REPLY_403);
    // The proxy and the time-out the check gave it: the field's 10 s, not the row's 80.
    EXPECT_EQ(TimeoutLabel(), "10 seconds");
    EXPECT_EQ(dynamic_cast<wxStaticText*>(TransferPage()->FindWindow(ID_TRANSFER_PROXY))->GetLabelText(),
              wxString::Format("Checked through 127.0.0.1, port %d", int(forbidden.Port())));
}

// An HTTPS result also shows what the check knows of its tunnel and handshake.
TEST_F(CheckInputTest, ADoubleClickOnAnHttpsResultShowsItsTunnelToo)
{
    dkTestPki pki;
    dkTlsPeerScript script;
    script.certificate = pki.Good();
    script.reply = REPLY_200;
    dkTlsPeer origin(script);
    dkConnectPeer proxy;
    Panel()->TrustCaFile(pki.CaFile());
    const std::string authority = "localhost:" + std::to_string(origin.Port());
    Field(ID_HOST)->SetValue("https://" + authority);
    AddRow(proxy.Port(), "tunnel");
    CheckAllToTheEnd();
    ASSERT_EQ(Column(CHECK_COL_VERDICT), std::vector<std::string>{"answered"});
    const std::string tls = Cells().at(0).at(CHECK_COL_TLS);

    DoubleClickResult(0);
    ASSERT_TRUE(dkWaitUntil([&] { return Panel()->GetNotebook()->GetCurrentPage() == TransferPage(); }, 2000))
        << "the Transfer page did not come to the front";
    EXPECT_EQ(BoxBytes(ID_TUNNEL_TEXT), "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\nTLS: " +
                                            tls + "\n");
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), REPLY_200);
    Panel()->ForgetCaFile();
}

// The filter above the results, chosen and typed into as a user does: the choice
// by the keyboard, the text typed after a click into the field.
TEST_F(CheckInputTest, TheFilterShowsTheChosenVerdictAndTheRowsHoldingTheTextTyped)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer forbidden(dkFaultKind::Answer, REPLY_403);
    AddRow(ok.Port(), "bravo");
    AddRow(forbidden.Port(), "charlie");
    AddRow(dkUnusedLoopbackPort(), "delta");
    AddRow(ok.Port(), "alpha");
    CheckAllToTheEnd();
    ASSERT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"bravo", "charlie", "delta", "alpha"}));

    auto* show = dynamic_cast<wxChoice*>(PageWindow(ID_CHECK_FILTER_SHOW));
    show->SetFocus();
    dkRunEventLoopFor(100);
    wxUIActionSimulator input;
    ASSERT_TRUE(input.Select("answered"));
    ASSERT_TRUE(dkWaitUntil([&] { return Column(CHECK_COL_NAME).size() == 2; }, 2000)) << "the filter did not apply";
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"bravo", "alpha"}));
    EXPECT_EQ(StaticText(ID_CHECK_SHOWN), "2 of 4 shown");

    ASSERT_TRUE(input.Select("did not answer"));
    ASSERT_TRUE(dkWaitUntil([&] { return Column(CHECK_COL_NAME).size() == 2 && Column(CHECK_COL_NAME)[0] == "charlie"; },
                            2000));
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"charlie", "delta"}));

    auto* text = PageWindow(ID_CHECK_FILTER_TEXT);
    input.MouseMove(text->ClientToScreen(wxPoint(10, text->GetClientSize().y / 2)));
    dkRunEventLoopFor(50);
    input.MouseClick();
    dkRunEventLoopFor(100);
    input.Text("403");
    ASSERT_TRUE(dkWaitUntil([&] { return Column(CHECK_COL_NAME).size() == 1; }, 2000)) << "the text did not apply";
    EXPECT_EQ(Column(CHECK_COL_NAME), std::vector<std::string>{"charlie"});
    EXPECT_EQ(StaticText(ID_CHECK_SHOWN), "1 of 4 shown");
}

// "Detect the kind" is an option of the check like the others: what the box shows
// when "Check all" is pressed is what the check is asked to do.
TEST_F(CheckInputTest, AClickOnDetectTheKindTurnsKindDetectionOnForTheNextCheck)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    AddRow(ok.Port(), "ok");
    ClickOptions();
    auto* box = dynamic_cast<wxCheckBox*>(PageWindow(ID_CHECK_DETECT_KIND));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetLabel(), "Detect the kind");
    EXPECT_FALSE(box->GetValue());
    CheckAllToTheEnd();
    EXPECT_FALSE(Page()->LastOptions().detectKind);
    EXPECT_EQ(Column(CHECK_COL_KIND), std::vector<std::string>{"http"});

    ClickBox(box);
    ASSERT_TRUE(dkWaitUntil([&] { return box->GetValue(); }, 2000)) << "the click did not tick the box";
    CheckAllToTheEnd();
    EXPECT_TRUE(Page()->LastOptions().detectKind);
    // HTTP is tried first, and this proxy speaks it.
    const std::string kind = Column(CHECK_COL_KIND).at(0);
    EXPECT_TRUE(kind == "http" || kind == "http (detected)") << kind;

    ClickBox(box);
    ASSERT_TRUE(dkWaitUntil([&] { return !box->GetValue(); }, 2000)) << "the click did not clear the box";
    CheckAllToTheEnd();
    EXPECT_FALSE(Page()->LastOptions().detectKind);
}

// The options start folded away, out of the Tab key's reach too; a click on their row
// opens it, another closes it. The row stays as the user left it over page changes
// and checks.
TEST_F(CheckInputTest, TheOptionsRowOpensAndClosesByAClickAndStaysAsTheUserLeftIt)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    for (int i = 0; i < 8; ++i)
        AddRow(ok.Port(), "ok");
    const std::vector<int> fields = {ID_CHECK_CONCURRENCY, ID_CHECK_TIMEOUT, ID_CHECK_CONNECT_TIMEOUT, ID_CHECK_EXPECT,
                                     ID_CHECK_DETECT_KIND};
    const auto onScreen = [&](bool on) {
        for (int id : {ID_CHECK_TIMEOUT, ID_CHECK_WILL_SEND})
            if (dkVisibleRect(PageWindow(id)).IsEmpty() == on)
                return false;
        return true;
    };
    const auto tabSkipsTheFields = [&] {
        for (int stop : TabStopsFromOptions(6))
            EXPECT_EQ(std::count(fields.begin(), fields.end(), stop), 0) << "Tab reached the folded window " << stop;
    };
    EXPECT_FALSE(Options()->IsExpanded());
    EXPECT_TRUE(onScreen(false));
    tabSkipsTheFields();
    const int resultsHeight = Results()->GetSize().y;

    ClickOptions();
    EXPECT_TRUE(dkWaitUntil([&] { return onScreen(true); }, 2000));
    // At the start size, every field whole inside the window, none squeezed below its own size.
    const wxRect inside(m_frame->ClientToScreen(wxPoint(0, 0)), m_frame->GetClientSize());
    for (int id : {ID_CHECK_CONCURRENCY, ID_CHECK_TIMEOUT, ID_CHECK_CONNECT_TIMEOUT, ID_CHECK_EXPECT,
                   ID_CHECK_DETECT_KIND, ID_CHECK_WILL_SEND}) {
        const wxRect rect = PageWindow(id)->GetScreenRect();
        EXPECT_EQ(dkVisibleRect(PageWindow(id)), rect) << "window " << id << " not whole on screen";
        EXPECT_TRUE(inside.Contains(rect)) << "window " << id << " beyond the window's edge";
        EXPECT_GE(rect.width, PageWindow(id)->GetEffectiveMinSize().x) << "window " << id << " squeezed";
        EXPECT_LT(rect.GetBottom(), Results()->GetScreenRect().GetTop()) << "window " << id << " over the results";
    }
    EXPECT_LT(Results()->GetSize().y, resultsHeight) << "the results make room";
    EXPECT_EQ(TabStopsFromOptions(1), std::vector<int>{ID_CHECK_CONCURRENCY});

    wxNotebook* notebook = Panel()->GetNotebook();
    notebook->SetSelection(static_cast<size_t>(notebook->FindPage(List())));
    notebook->SetSelection(static_cast<size_t>(notebook->FindPage(Page())));
    CheckAllToTheEnd();
    ASSERT_TRUE(dkWaitUntil([&] { return Page()->IsShownOnScreen(); }, 2000));
    EXPECT_TRUE(Options()->IsExpanded()) << "after a page change and a check";
    EXPECT_TRUE(onScreen(true));

    ClickOptions();
    EXPECT_TRUE(dkWaitUntil([&] { return onScreen(false); }, 2000));
    EXPECT_TRUE(dkWaitUntil([&] { return Results()->GetSize().y == resultsHeight; }, 2000))
        << Results()->GetSize().y << " high, " << resultsHeight << " before";
    tabSkipsTheFields();
    notebook->SetSelection(static_cast<size_t>(notebook->FindPage(List())));
    notebook->SetSelection(static_cast<size_t>(notebook->FindPage(Page())));
    CheckAllToTheEnd();
    EXPECT_FALSE(Options()->IsExpanded());
}

// The connect time-out is typed beside the time-out and bounds the connect alone: a
// listener that never accepts ends there, the Reply column says so; one longer than
// the time-out is refused with the reason, and no check starts.
TEST_F(CheckInputTest, TheConnectTimeOutTypedBesideTheTimeOutBoundsTheConnectAlone)
{
    dkDeafListener deaf;
    AddRow(deaf.Port(), "deaf");
    ClickOptions();
    wxWindow* timeout = PageWindow(ID_CHECK_TIMEOUT);
    auto* connect = dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_CONNECT_TIMEOUT));
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->GetValue(), "5");
    const wxRect t = timeout->GetScreenRect();
    const wxRect c = connect->GetScreenRect();
    EXPECT_GT(c.GetLeft(), t.GetRight()) << "after the time-out";
    EXPECT_TRUE(c.GetTop() <= t.GetBottom() && t.GetTop() <= c.GetBottom()) << "on the time-out's row";
    EXPECT_EQ(dkVisibleRect(connect), c) << "whole on screen";

    const auto type = [&](const char* text) {
        wxUIActionSimulator input;
        input.MouseMove(connect->ClientToScreen(wxPoint(10, connect->GetClientSize().y / 2)));
        dkRunEventLoopFor(600); // apart from the click before
        input.MouseClick();
        dkRunEventLoopFor(100);
        connect->SelectAll();
        input.Text(text);
        ASSERT_TRUE(dkWaitUntil([&] { return connect->GetValue() == text; }, 2000)) << connect->GetValue();
    };
    type("12");
    {
        wxTEST_DIALOG(ClickOnPage(ID_CHECK_ALL),
                      dkExpectMessage("The connect time-out (12 s) cannot be longer than the time-out (10 s), which "
                                      "bounds the whole check of each proxy, its connect included."));
    }
    EXPECT_FALSE(Page()->IsRunning());
    EXPECT_EQ(Results()->GetItemCount(), 0);

    type("0.3");
    // Within the 10 s time-out only the connect time-out can end it this soon.
    CheckAllToTheEnd(3000);
    EXPECT_EQ(Page()->LastOptions().connectTimeoutMs, 300);
    EXPECT_EQ(Column(CHECK_COL_VERDICT), std::vector<std::string>{"no answer to the connect within the time-out"});
    EXPECT_EQ(Column(CHECK_COL_REPLY), std::vector<std::string>{"no answer within the connect time-out of 0.3 s"});
}

namespace {

// While it lives, the process may open only `files` descriptors: both limits are
// lowered, so the program cannot raise them again. Only root may raise the hard
// limit back afterwards, so elsewhere nothing is lowered.
class LoweredOpenFileLimit
{
protected:
    explicit LoweredOpenFileLimit(rlim_t files)
    {
        getrlimit(RLIMIT_NOFILE, &m_old);
        const rlimit low = {files, files};
        m_lowered = geteuid() == 0 && setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~LoweredOpenFileLimit()
    {
        if (m_lowered)
            setrlimit(RLIMIT_NOFILE, &m_old);
    }
    bool m_lowered = false;

private:
    rlimit m_old{};
};

// The page is built with 300 descriptors allowed: room for 236 connections.
class CheckLowLimitInputTest : protected LoweredOpenFileLimit, public CheckInputTest
{
protected:
    CheckLowLimitInputTest() : LoweredOpenFileLimit(300) {}
};

} // namespace

// "At once" goes as far as the open-file limit leaves room for connections, which its
// tip tells; more typed there is as many as there is room for.
TEST_F(CheckLowLimitInputTest, AtOnceStopsWhereTheOpenFileLimitLeavesNoRoom)
{
    if (!m_lowered)
        GTEST_SKIP() << "lowering the open-file limit for a while needs root";
    ClickOptions();
    auto* atOnce = dynamic_cast<wxSpinCtrl*>(PageWindow(ID_CHECK_CONCURRENCY));
    ASSERT_NE(atOnce, nullptr);
    EXPECT_EQ(atOnce->GetMax(), 236);
    EXPECT_EQ(atOnce->GetValue(), 236) << "the default, 512, is more than there is room for";
    EXPECT_EQ(atOnce->GetToolTipText(), "1 to 236: the open-file limit (ulimit -n) less what the program keeps for "
                                        "its own files");

    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    AddRow(ok.Port(), "ok");
    wxUIActionSimulator input;
    input.MouseMove(atOnce->ClientToScreen(wxPoint(10, atOnce->GetClientSize().y / 2)));
    dkRunEventLoopFor(600);
    input.MouseClick();
    dkRunEventLoopFor(100);
    atOnce->SetSelection(-1, -1);
    input.Text("100000");
    input.Char(WXK_TAB);
    ASSERT_TRUE(dkWaitUntil([&] { return !atOnce->HasFocus(); }, 2000));
    EXPECT_EQ(atOnce->GetValue(), 236);
    CheckAllToTheEnd();
    EXPECT_EQ(Page()->LastOptions().concurrency, 236u);
    EXPECT_EQ(Column(CHECK_COL_VERDICT), std::vector<std::string>{"answered"});
}
