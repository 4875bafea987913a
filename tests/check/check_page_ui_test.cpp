// The Check page of the main window against loopback peers in this process: verdicts
// on the right rows, the request "Send" writes, the options, Stop, the close box, the
// commands refused while a check runs, and the two save commands.
#include "check/check_fixture.h"

#include "base/byte_text.h"
#include "proxies/proxy_file.h"
#include "request/soap_page_ui.h"
#include "support/connect_peer.h"
#include "support/fault_peer.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/loopback_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"
#include "wire/request_text.h"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filefn.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

const std::string DOT = "\xC2\xB7";
const char* const RUNNING = "A check is running: stop it first.";

long long MillisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

double Millis(const std::string& text)
{
    return text.empty() ? -1 : std::stod(text);
}

} // namespace

TEST_F(CheckPageTest, IsTheLastPageAndStartsIdle)
{
    wxNotebook* notebook = Panel()->GetNotebook();
    ASSERT_EQ(notebook->GetPageCount(), 5u);
    EXPECT_EQ(notebook->GetPageText(4), "Check");
    EXPECT_EQ(notebook->GetPage(4), Page());
    EXPECT_EQ(dynamic_cast<wxSpinCtrl*>(PageWindow(ID_CHECK_CONCURRENCY))->GetValue(), 512);
    EXPECT_EQ(dynamic_cast<wxSpinCtrl*>(PageWindow(ID_CHECK_CONCURRENCY))->GetMax(),
              static_cast<int>(dkConnectionRoom()));
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_TIMEOUT))->GetValue(), "10");
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_CONNECT_TIMEOUT))->GetValue(), "5");
    EXPECT_EQ(dynamic_cast<wxChoice*>(PageWindow(ID_CHECK_FILTER_SHOW))->GetStringSelection(), "all");
    EXPECT_FALSE(PageWindow(ID_CHECK_STOP)->IsEnabled());
    EXPECT_TRUE(PageWindow(ID_CHECK_ALL)->IsEnabled());
    EXPECT_EQ(Results()->GetColumnCount(), CHECK_COLUMNS);
    EXPECT_TRUE(Results()->IsVirtual());
    EXPECT_FALSE(Page()->IsRunning());
}

TEST_F(CheckPageTest, EachVerdictLandsOnItsRowWithThePictureOfASend)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer silent(dkFaultKind::Silent);
    const uint16_t refused = dkUnusedLoopbackPort();
    AddRow(answers.Port(), "first");
    AddRow(refused, "refuses");
    AddRow(silent.Port(), "silent");
    AddRow(answers.Port(), "second");
    // Pictures left from before must give way to the check's.
    List()->SetRowImage(1, IMAGE_ANSWERED);
    List()->SetRowImage(2, IMAGE_ANSWERED);
    SetCheckTimeout("0.5");

    const auto started = Clock::now();
    CheckAllToTheEnd();
    // The check's own time-out, not the rows' 80 s, bounds the silent proxy.
    EXPECT_LT(MillisSince(started), 3000);

    const auto cells = Cells();
    ASSERT_EQ(cells.size(), 4u);
    const std::string a = std::to_string(answers.Port());
    EXPECT_EQ(Column(CHECK_COL_IPNR), std::vector<std::string>(4, "127.0.0.1"));
    EXPECT_EQ(Column(CHECK_COL_PORT),
              (std::vector<std::string>{a, std::to_string(refused), std::to_string(silent.Port()), a}));
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"first", "refuses", "silent", "second"}));
    EXPECT_EQ(Column(CHECK_COL_VERDICT),
              (std::vector<std::string>{"answered", "refused", "connected but no reply within the time-out",
                                        "answered"}));
    EXPECT_EQ(Column(CHECK_COL_REPLY), (std::vector<std::string>{"HTTP/1.1 200 OK", "", "", "HTTP/1.1 200 OK"}));
    EXPECT_EQ(Column(CHECK_COL_BYTES),
              (std::vector<std::string>{std::to_string(REPLY_200.size()), "0", "0", std::to_string(REPLY_200.size())}));
    // Times: answered ones reached every stage, the refused one no connect, the
    // silent one no first byte and ended at the time-out.
    EXPECT_GE(Millis(cells[0][CHECK_COL_FIRST_BYTE]), Millis(cells[0][CHECK_COL_CONNECT]));
    EXPECT_GE(Millis(cells[0][CHECK_COL_TOTAL]), Millis(cells[0][CHECK_COL_FIRST_BYTE]));
    EXPECT_EQ(cells[1][CHECK_COL_CONNECT], "");
    EXPECT_NE(cells[2][CHECK_COL_CONNECT], "");
    EXPECT_EQ(cells[2][CHECK_COL_FIRST_BYTE], "");
    EXPECT_GE(Millis(cells[2][CHECK_COL_TOTAL]), 450);
    EXPECT_LT(Millis(cells[2][CHECK_COL_TOTAL]), 1500);

    EXPECT_EQ(RowImage(0), IMAGE_ANSWERED);
    EXPECT_EQ(RowImage(1), IMAGE_NO_ANSWER);
    EXPECT_EQ(RowImage(2), IMAGE_NO_ANSWER);
    EXPECT_EQ(RowImage(3), IMAGE_ANSWERED);
    EXPECT_EQ(ProgressCounts(), "4 of 4 checked " + DOT + " 2 answered");
    EXPECT_TRUE(std::regex_search(ProgressText(), RUN_TEXT)) << ProgressText();
    EXPECT_EQ(StaticText(ID_CHECK_COUNTS), "2 answered " + DOT + " 1 refused " + DOT +
                                               " 1 connected but no reply within the time-out");
    EXPECT_EQ(StaticText(ID_CHECK_SHOWN), "4 of 4 shown");
    EXPECT_EQ(dynamic_cast<wxGauge*>(PageWindow(ID_CHECK_GAUGE))->GetValue(), 4);
    EXPECT_TRUE(PageWindow(ID_CHECK_ALL)->IsEnabled());
    EXPECT_FALSE(PageWindow(ID_CHECK_STOP)->IsEnabled());
    EXPECT_TRUE(dkWaitUntil([&] { return silent.OpenConnections() == 0; }, 2000));
}

// A reply that began and never finished is no answer: its row says what became of
// it, the counts and the filter know the verdict.
TEST_F(CheckPageTest, AReplyThatDoesNotFinishIsShownAsIncompleteAndCanBeChosenInTheFilter)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer silentAfterStatus(dkFaultKind::Answer, "HTTP/1.1 200 OK\r\n", false);
    dkFaultPeer closesEarly(dkFaultKind::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort");
    AddRow(silentAfterStatus.Port(), "silent");
    AddRow(answers.Port(), "answers");
    AddRow(closesEarly.Port(), "closes");
    SetCheckTimeout("1");
    CheckAllToTheEnd();

    EXPECT_EQ(Column(CHECK_COL_VERDICT),
              (std::vector<std::string>{"reply incomplete", "answered", "reply incomplete"}));
    EXPECT_EQ(Column(CHECK_COL_REPLY), (std::vector<std::string>{"not finished within the time-out",
                                                                 "HTTP/1.1 200 OK", "closed before the end"}));
    EXPECT_EQ(RowImage(0), IMAGE_NO_ANSWER);
    EXPECT_EQ(RowImage(1), IMAGE_ANSWERED);
    EXPECT_EQ(RowImage(2), IMAGE_NO_ANSWER);
    EXPECT_EQ(StaticText(ID_CHECK_COUNTS), "2 reply incomplete " + DOT + " 1 answered");

    auto* show = dynamic_cast<wxChoice*>(PageWindow(ID_CHECK_FILTER_SHOW));
    ASSERT_TRUE(show->SetStringSelection("reply incomplete"));
    wxCommandEvent chosen(wxEVT_CHOICE, ID_CHECK_FILTER_SHOW);
    chosen.SetEventObject(show);
    show->ProcessWindowEvent(chosen);
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"silent", "closes"}));
    EXPECT_EQ(StaticText(ID_CHECK_SHOWN), "2 of 3 shown");
}

TEST_F(CheckPageTest, CheckSelectedChecksOnlyTheSelectedRowsAndMarksThoseRows)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    for (const char* name : {"zero", "one", "two", "three"})
        AddRow(answers.Port(), name);
    List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    List()->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);

    ClickOnPage(ID_CHECK_SELECTED);
    ASSERT_TRUE(dkWaitUntil([&] { return !Page()->IsRunning(); }));

    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(answers.Accepted(), 2);
    EXPECT_EQ(RowImage(0), IMAGE_NO_ANSWER);
    EXPECT_EQ(RowImage(1), IMAGE_ANSWERED);
    EXPECT_EQ(RowImage(2), IMAGE_NO_ANSWER);
    EXPECT_EQ(RowImage(3), IMAGE_ANSWERED);
    EXPECT_EQ(ProgressCounts(), "2 of 2 checked " + DOT + " 2 answered");
}

TEST_F(CheckPageTest, NothingToCheckOrABadTimeOutIsSaidAndNothingStarts)
{
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_ALL), dkExpectMessage("The list is empty: there is nothing to check."));
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    AddRow(answers.Port(), "only");
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_SELECTED),
                  dkExpectMessage("Select the proxies to check in the results or on the List page first."));
    for (const char* timeout : {"abc", "0", "-1", "70000", "5s"}) {
        SCOPED_TRACE(timeout);
        SetCheckTimeout(timeout);
        wxTEST_DIALOG(ClickOnPage(ID_CHECK_ALL),
                      dkExpectMessage("The time-out must be a number of seconds from 0.001 to 65535, or empty for "
                                      "each proxy's own."));
        EXPECT_FALSE(Page()->IsRunning());
    }
    EXPECT_EQ(answers.Accepted(), 0);
}

TEST_F(CheckPageTest, ReplyMustContainTellsAnswersWithoutTheTextApart)
{
    dkFaultPeer ok(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer other(dkFaultKind::Answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
    dkFaultPeer forbidden(dkFaultKind::Answer, REPLY_403);
    AddRow(ok.Port(), "ok");
    AddRow(other.Port(), "other");
    AddRow(forbidden.Port(), "forbidden");
    dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_EXPECT))->SetValue("ok");

    CheckAllToTheEnd();

    EXPECT_EQ(Column(CHECK_COL_VERDICT), (std::vector<std::string>{"answered", "answered without the expected text",
                                                                    "answered with another status"}));
    EXPECT_EQ(Column(CHECK_COL_REPLY),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 403 Forbidden"}));
    EXPECT_EQ(RowImage(0), IMAGE_ANSWERED);
    EXPECT_EQ(RowImage(1), IMAGE_NO_ANSWER);
    EXPECT_EQ(RowImage(2), IMAGE_NO_ANSWER);
    EXPECT_EQ(ProgressCounts(), "3 of 3 checked " + DOT + " 1 answered");
}

// The check writes exactly what "Send" writes with the same fields, in both modes,
// with bytes that are not UTF-8 and CR LF line ends on the Data page.
TEST_F(CheckPageTest, SendsTheBytesASendWouldWrite)
{
    for (int mode : {MODE_PROXY, MODE_SOAP}) {
        SCOPED_TRACE(mode);
        dkLoopbackPeer peer({"HTTP/1.0 200 OK\n\nfine"});
        Panel()->SetMode(mode);
        Panel()->GetSoapPage()->SetSoapAction("urn:check#Ping");
        Field(ID_HOST)->SetValue(dkBytesToText(std::string("h\xC3\xA9st\xFF")));
        Field(ID_REQUEST)->SetValue("/path?q=1");
        Field(ID_DATA)->SetValue(dkBytesToText(std::string("line one\r\nbyte \xFE\r\nend")));
        ConnectTo(peer.Address());
        wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 21 bytes recieved !"));
        ASSERT_TRUE(peer.WaitForRequests(1, 2000));

        List()->DeleteAllItems();
        AddRow(peer.Port(), "peer");
        CheckAllToTheEnd();
        ASSERT_TRUE(peer.WaitForRequests(2, 2000));
        const auto requests = peer.Requests();
        EXPECT_EQ(requests.at(1), requests.at(0));
        EXPECT_EQ(requests.at(1).find('\r'), std::string::npos);
        EXPECT_NE(requests.at(1).find("byte \xFE\nend"), std::string::npos);
        EXPECT_EQ(Column(CHECK_COL_VERDICT), std::vector<std::string>{"answered"});
    }
}

// The method, the header lines and the line ends reach the check as they reach Send.
TEST_F(CheckPageTest, SendsTheMethodHeaderLinesAndLineEndsASendWould)
{
    dkLoopbackPeer peer({"HTTP/1.0 200 OK\n\nfine"});
    dynamic_cast<wxComboBox*>(PanelWindow(ID_HTTP_METHOD))->SetValue("OPTIONS");
    Panel()->GetSoapPage()->SetHeaderText("User-Agent: probe/1\nX-Key: k");
    Panel()->GetSoapPage()->SetCrLf(true);
    ConnectTo(peer.Address());
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 21 bytes recieved !"));
    ASSERT_TRUE(peer.WaitForRequests(1, 8000));

    List()->DeleteAllItems();
    AddRow(peer.Port(), "peer");
    CheckAllToTheEnd(10000);
    ASSERT_TRUE(peer.WaitForRequests(2, 8000));
    const auto requests = peer.Requests();
    EXPECT_EQ(requests.at(1), requests.at(0));
    EXPECT_EQ(requests.at(1).substr(0, requests.at(1).find('\n') + 1),
              "OPTIONS http://localhost/log/zqpost.pl HTTP/1.1\r\n");
    EXPECT_NE(requests.at(1).find("\r\nUser-Agent: probe/1\r\n"), std::string::npos) << requests.at(1);
    EXPECT_NE(requests.at(1).find("\r\nX-Key: k\r\n\r\n"), std::string::npos) << requests.at(1);
    EXPECT_EQ(Column(CHECK_COL_VERDICT), std::vector<std::string>{"answered"});
}

// What the check cannot send is said before anything of the last check goes; no
// proxy is asked.
TEST_F(CheckPageTest, AMethodHeaderLineOrHostThatCannotBeSentIsSaidAndTheLastResultsStay)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    AddRow(answers.Port(), "answers");
    AddRow(dkUnusedLoopbackPort(), "refuses");
    CheckAllToTheEnd();
    ASSERT_EQ(Results()->GetItemCount(), 2);
    ASSERT_TRUE(PageWindow(ID_CHECK_AGAIN)->IsEnabled());
    const int accepted = answers.Accepted();
    auto* method = dynamic_cast<wxComboBox*>(PanelWindow(ID_HTTP_METHOD));
    const struct
    {
        const char* method;
        const char* headers;
        const char* host;
        const char* message;
    } cases[] = {
        {"", "", "localhost", "The check cannot start: the HTTP method is empty."},
        {"GET", "X-Key k", "localhost",
         "The check cannot start: header line 1 cannot be sent: the header line \"X-Key k\" has no ':' between name "
         "and value."},
        {"GET", "", "localhost?x=1",
         "The check cannot start: the Host field holds a path or query: it belongs in the Request field."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        method->SetValue(c.method);
        Panel()->GetSoapPage()->SetHeaderText(c.headers);
        Field(ID_HOST)->SetValue(c.host);
        for (int id : {ID_CHECK_ALL, ID_CHECK_AGAIN})
            wxTEST_DIALOG(ClickOnPage(id), dkExpectMessage(c.message));
        EXPECT_FALSE(Page()->IsRunning());
        EXPECT_EQ(Results()->GetItemCount(), 2);
    }
    EXPECT_EQ(answers.Accepted(), accepted);
}

// An https:// Host: each proxy is asked for a tunnel and the server is spoken TLS to
// inside it; the new columns show when the tunnel opened, when the handshake ended
// and the TLS version agreed.
TEST_F(CheckPageTest, HttpsHostShowsTheTunnelTheHandshakeAndTheTlsVersion)
{
    dkTestPki pki;
    dkTlsPeerScript script;
    script.certificate = pki.Good();
    script.reply = REPLY_200;
    dkTlsPeer origin(script);
    dkConnectPeer proxy;
    // The window's TLS options are the defaults here: the test CA is trusted as the
    // system's store, which the library takes from SSL_CERT_FILE.
    setenv("SSL_CERT_FILE", pki.CaFile().c_str(), 1);
    Field(ID_HOST)->SetValue("https://localhost:" + std::to_string(origin.Port()));
    AddRow(proxy.Port(), "tunnel");

    CheckAllToTheEnd();
    unsetenv("SSL_CERT_FILE");

    EXPECT_EQ(Column(CHECK_COL_VERDICT), std::vector<std::string>{"answered"});
    const std::vector<std::string> tunnel = Cells().at(0);
    EXPECT_EQ(tunnel.at(CHECK_COL_REPLY), "HTTP/1.1 200 OK");
    EXPECT_GE(Millis(tunnel.at(CHECK_COL_TUNNEL)), Millis(tunnel.at(CHECK_COL_CONNECT)));
    EXPECT_GE(Millis(tunnel.at(CHECK_COL_HANDSHAKE)), Millis(tunnel.at(CHECK_COL_TUNNEL)));
    EXPECT_TRUE(tunnel.at(CHECK_COL_TLS) == "TLSv1.3" || tunnel.at(CHECK_COL_TLS) == "TLSv1.2")
        << tunnel.at(CHECK_COL_TLS);
    EXPECT_EQ(Results()->GetColumnCount(), CHECK_COLUMNS);
    wxListItem title;
    title.SetMask(wxLIST_MASK_TEXT);
    std::vector<std::string> titles;
    for (int column : {CHECK_COL_TUNNEL, CHECK_COL_HANDSHAKE, CHECK_COL_TLS}) {
        Results()->GetColumn(column, title);
        titles.push_back(title.GetText().utf8_string());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Tunnel ms", "TLS ms", "TLS"}));
}

TEST_F(CheckPageTest, AnHttpsHostThatCannotBeUsedIsSaidAndNothingStarts)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    AddRow(answers.Port(), "only");
    Field(ID_HOST)->SetValue("https://localhost:0");
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_ALL),
                  dkExpectMessage("The check cannot start: the Host field is not a server to speak HTTPS to: it must "
                                  "read https://host or https://host:port."));
    EXPECT_FALSE(Page()->IsRunning());
    EXPECT_EQ(answers.Accepted(), 0);
}

TEST_F(CheckPageTest, StopEndsTheCheckAtOnceAndKeepsTheResultsSoFar)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    dkFaultPeer silent(dkFaultKind::Silent);
    AddRow(answers.Port(), "a");
    for (int i = 0; i < 3; ++i)
        AddRow(silent.Port(), "silent");
    AddRow(answers.Port(), "b");

    ClickOnPage(ID_CHECK_ALL);
    ASSERT_TRUE(Page()->IsRunning());
    EXPECT_FALSE(PageWindow(ID_CHECK_ALL)->IsEnabled());
    EXPECT_FALSE(PageWindow(ID_CHECK_SELECTED)->IsEnabled());
    EXPECT_TRUE(PageWindow(ID_CHECK_STOP)->IsEnabled());
    ASSERT_TRUE(dkWaitUntil([&] { return Results()->GetItemCount() == 2 && silent.OpenConnections() == 3; }));
    // The silent rows wait for the check's 10 s: the estimate counts their deadlines,
    // not the average of the two quick answers, and moves on while no result comes.
    dkRunEventLoopFor(1300);
    EXPECT_TRUE(Page()->IsRunning());
    const std::string running = ProgressText();
    const std::string about = "2 of 5 checked " + DOT + " 2 answered " + DOT + " about ";
    ASSERT_EQ(running.rfind(about, 0), 0u) << running;
    const int left = std::atoi(running.c_str() + about.size());
    EXPECT_GE(left, 8) << running;
    EXPECT_LE(left, 10) << running;

    const auto stopAt = Clock::now();
    ClickOnPage(ID_CHECK_STOP);
    EXPECT_LT(MillisSince(stopAt), 1000);
    EXPECT_FALSE(Page()->IsRunning());
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ProgressCounts(), "2 of 5 checked " + DOT + " 2 answered " + DOT + " stopped");
    EXPECT_TRUE(PageWindow(ID_CHECK_ALL)->IsEnabled());
    EXPECT_FALSE(PageWindow(ID_CHECK_STOP)->IsEnabled());
    EXPECT_TRUE(dkWaitUntil([&] { return silent.OpenConnections() == 0; }, 1000)) << "connections left open";
    // The rows stopped in the middle keep their pictures.
    EXPECT_EQ(RowImage(1), IMAGE_NO_ANSWER);
    // Nothing more arrives later.
    dkRunEventLoopFor(300);
    EXPECT_EQ(Results()->GetItemCount(), 2);
}

TEST_F(CheckPageTest, CloseBoxDuringACheckClosesWithinASecondAndSavesTheList)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    for (const char* name : {"one", "two", "three"})
        AddRow(silent.Port(), name);
    ClickOnPage(ID_CHECK_ALL);
    ASSERT_TRUE(dkWaitUntil([&] { return silent.OpenConnections() == 3; }));

    const auto closeAt = Clock::now();
    ASSERT_TRUE(dkRequestCloseAsWindowManager(m_frame));
    ASSERT_TRUE(dkWaitUntil([&] { return !m_frame; }, 1000));
    EXPECT_LT(MillisSince(closeAt), 1000);
    EXPECT_TRUE(dkWaitUntil([&] { return silent.OpenConnections() == 0; }, 1000)) << "connections left open";

    dkXFile saved;
    EXPECT_EQ(saved.LoadProxies(m_workDir.File("default.xml")), 3);
}

// While a check runs, nothing may move the rows its results are put on, nor change
// the request: each such command says so and leaves everything as it was.
TEST_F(CheckPageTest, CommandsThatCouldMoveRowsWaitUntilTheCheckEnds)
{
    dkFaultPeer silent(dkFaultKind::Silent);
    for (const char* name : {"one", "two", "three", "undone"})
        AddRow(silent.Port(), name);
    // A Delete before the check, so that Undo has a row to put back.
    List()->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent remove(wxEVT_MENU, ID_DELETE);
    remove.SetEventObject(List());
    List()->ProcessWindowEvent(remove);
    ASSERT_EQ(List()->GetItemCount(), 3);
    List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ClickOnPage(ID_CHECK_ALL);
    ASSERT_TRUE(Page()->IsRunning());

    struct Command
    {
        const char* what;
        wxWindow* target;
        wxEventType type;
        int id;
    };
    const Command commands[] = {
        {"popup Insert", List(), wxEVT_MENU, ID_INSERT},
        {"popup Change", List(), wxEVT_MENU, ID_CHANGE},
        {"popup Delete", List(), wxEVT_MENU, ID_DELETE},
        {"popup Commit", List(), wxEVT_MENU, ID_COMMIT},
        {"Edit > New proxy", m_frame, wxEVT_MENU, ID_NEW_PROXY},
        {"Edit > Undo", m_frame, wxEVT_MENU, ID_UNDO},
        {"Edit > Delete rows that did not answer", m_frame, wxEVT_MENU, ID_DELETE_NOT_ANSWERING},
        {"File > Open", m_frame, wxEVT_MENU, ID_OPEN},
        {"Settings > Load", m_frame, wxEVT_MENU, ID_LOAD_SETTINGS},
        {"Send", PanelWindow(ID_SEND), wxEVT_BUTTON, ID_SEND},
        {"Pro-con", PanelWindow(ID_PROCON), wxEVT_BUTTON, ID_PROCON},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.what);
        wxCommandEvent event(command.type, command.id);
        event.SetEventObject(command.target);
        // Had the command run, its dialog or message would fail the test.
        wxTEST_DIALOG(command.target->ProcessWindowEvent(event), dkExpectMessage(RUNNING));
    }

    EXPECT_TRUE(Page()->IsRunning());
    ASSERT_EQ(List()->GetItemCount(), 3);
    for (long row = 0; row < 3; ++row)
        EXPECT_EQ(List()->GetItemText(row, COL_NAME), (std::vector<wxString>{"one", "two", "three"})[row]);
    EXPECT_FALSE(Panel()->IsConnected());

    // Once stopped, the same commands work again: Undo still has its row.
    ClickOnPage(ID_CHECK_STOP);
    wxCommandEvent undo(wxEVT_MENU, ID_UNDO);
    undo.SetEventObject(m_frame);
    m_frame->ProcessWindowEvent(undo);
    ASSERT_EQ(List()->GetItemCount(), 4);
    EXPECT_EQ(List()->GetItemText(3, COL_NAME), "undone");
}

// The results name the kind each proxy was spoken to, and show a row's address with
// its password as "***".
// The Verdict column shows the longest verdict whole; the Reply column widens to its
// text when a check ends, unless the user has sized it, which then stays.
TEST_F(CheckPageTest, VerdictAndReplyColumnsAreAsWideAsTheirText)
{
    const int verdictText = Results()->GetTextExtent("connected but no reply within the time-out").GetWidth();
    EXPECT_GE(Results()->GetColumnWidth(CHECK_COL_VERDICT), verdictText);

    const std::string line = "HTTP/1.1 200 OK and a reason phrase that goes on for quite a while";
    dkFaultPeer talkative(dkFaultKind::Answer, line + "\r\nContent-Length: 0\r\n\r\n");
    AddRow(talkative.Port(), "talkative");
    CheckAllToTheEnd();
    ASSERT_EQ(Column(CHECK_COL_REPLY), std::vector<std::string>{line});
    EXPECT_GE(Results()->GetColumnWidth(CHECK_COL_REPLY), Results()->GetTextExtent(line).GetWidth());

    Results()->SetColumnWidth(CHECK_COL_REPLY, 80);
    wxListEvent dragged(wxEVT_LIST_COL_END_DRAG, ID_CHECK_RESULTS);
    dragged.SetEventObject(Results());
    dragged.m_col = CHECK_COL_REPLY;
    Results()->ProcessWindowEvent(dragged);
    CheckAllToTheEnd();
    EXPECT_EQ(Results()->GetColumnWidth(CHECK_COL_REPLY), 80) << "the size the user gave it";
}

// When a check ends the IP-number column shows the widest address shown, its
// password masked, whole (the list leaves 8 pixels of a column empty), and no more
// than half the list.
TEST_F(CheckPageTest, AddressColumnFitsTheWidestAddressWhenACheckEnds)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    const wxString port = wxString::Format("%d", int(answers.Port()));
    AddRow(answers.Port(), "plain");
    List()->InsertRow(-1, dkProxyTexts{"http://someone.with.a.long.name:s3cret@127.0.0.1", port, "user", "80", "300"});
    CheckAllToTheEnd();
    const wxString widest = "http://someone.with.a.long.name:***@127.0.0.1";
    ASSERT_EQ(Column(CHECK_COL_IPNR).at(1), widest.utf8_string());
    EXPECT_GE(Results()->GetColumnWidth(CHECK_COL_IPNR), Results()->GetTextExtent(widest).GetWidth() + 8);
    EXPECT_LE(Results()->GetColumnWidth(CHECK_COL_IPNR), Results()->GetClientSize().x / 2);
}

TEST_F(CheckPageTest, ResultsShowTheKindAndTheAddressWithoutItsPassword)
{
    dkFaultPeer answers(dkFaultKind::Answer, REPLY_200);
    const wxString port = wxString::Format("%d", int(answers.Port()));
    AddRow(answers.Port(), "plain");
    List()->InsertRow(-1, dkProxyTexts{"alice:s3cret@127.0.0.1", port, "user", "80", "300"});
    List()->InsertRow(-1, dkProxyTexts{"127.0.0.1:" + port + ":bob:s3cret", port, "bought", "80", "300"});
    List()->InsertRow(-1, dkProxyTexts{"carol:s3cret@127.0.0.1", "0x", "no port", "80", "300"});
    CheckAllToTheEnd();

    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"plain", "user", "bought", "no port"}));
    EXPECT_EQ(Column(CHECK_COL_IPNR),
              (std::vector<std::string>{"127.0.0.1", "alice:***@127.0.0.1",
                                        "127.0.0.1:" + std::string(port.utf8_str()) + ":bob:***",
                                        "carol:***@127.0.0.1"}))
        << "as the List page shows them, a row that names no proxy too";
    EXPECT_EQ(Column(CHECK_COL_KIND), std::vector<std::string>(4, "http"));
    EXPECT_EQ(Column(CHECK_COL_VERDICT).at(1), "answered") << "the host was checked without the credentials";
    wxListItem title;
    title.SetMask(wxLIST_MASK_TEXT);
    Results()->GetColumn(CHECK_COL_KIND, title);
    EXPECT_EQ(title.GetText(), "Kind");
}

class CheckSaveTest : public CheckPageTest
{
protected:
    // A checked list: two answering rows around a refused one, the results shown by
    // name from z to a, so that the order shown is not the list order.
    void CheckThreeRows()
    {
        AddRow(m_answers.Port(), "alpha");
        AddRow(dkUnusedLoopbackPort(), "beta");
        AddRow(m_answers.Port(), "gamma, the third");
        CheckAllToTheEnd();
        for (int click = 0; click < 2; ++click) {
            wxListEvent event(wxEVT_LIST_COL_CLICK, ID_CHECK_RESULTS);
            event.SetEventObject(Results());
            event.m_col = CHECK_COL_NAME;
            Results()->ProcessWindowEvent(event);
        }
        ASSERT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"gamma, the third", "beta", "alpha"}));
    }

    dkFaultPeer m_answers{dkFaultKind::Answer, REPLY_200};
};

TEST_F(CheckSaveTest, AnsweringProxiesAreSavedAsAProxyListInListOrder)
{
    CheckThreeRows();
    const wxString path = m_workDir.File("answering.xml");
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_ANSWERING), dkExpectFile(path));

    const std::string port = std::to_string(m_answers.Port());
    const auto entry = [&](const std::string& name) {
        return "  <Proxy>\n    <IpNr>127.0.0.1</IpNr>\n    <Port>" + port + "</Port>\n    <Name>" + name +
               "</Name>\n    <Timeout>80</Timeout>\n    <KeepAlive>300</KeepAlive>\n  </Proxy>\n";
    };
    EXPECT_EQ(dkTestFiles::Read(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ProxyList>\n" + entry("alpha") +
                                     entry("gamma, the third") + "</ProxyList>\n");
    EXPECT_EQ(ProgressCounts(), "3 of 3 checked " + DOT + " 2 answered " + DOT + " 2 answering proxies saved to " +
                                    path.utf8_string());
}

// A name ending in .txt: a text list that can be used as it is, passwords in clear,
// which only the file's owner may read.
TEST_F(CheckSaveTest, AnsweringProxiesSavedAsTxtAreATextListOnlyItsOwnerReads)
{
    const wxString port = wxString::Format("%d", int(m_answers.Port()));
    List()->InsertRow(-1, dkProxyTexts{"alice:s3cret@127.0.0.1", port, "user", "80", "300"});
    AddRow(dkUnusedLoopbackPort(), "refused");
    AddRow(m_answers.Port(), "plain");
    CheckAllToTheEnd();
    const wxString path = m_workDir.File("answering.TXT");
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_ANSWERING), dkExpectFile(path));

    const std::string p = port.utf8_string();
    EXPECT_EQ(dkTestFiles::Read(path), "alice:s3cret@127.0.0.1:" + p + "\n127.0.0.1:" + p + "\n");
    struct stat st;
    ASSERT_EQ(stat(path.utf8_string().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(CheckSaveTest, ResultsAreSavedAsCsvInTheOrderShown)
{
    CheckThreeRows();
    const wxString path = m_workDir.File("results.csv");
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_RESULTS), dkExpectFile(path));

    const std::string csv = dkTestFiles::Read(path);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(csv.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << csv;
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
    EXPECT_EQ(lines[0], "IP-number,Port,Name,Verdict,Reply,Connect ms,First byte ms,Total ms,Bytes,Tunnel ms,"
                        "Handshake ms,TLS,Kind,Tries");
    const std::string port = std::to_string(m_answers.Port());
    EXPECT_EQ(lines[1].rfind("127.0.0.1," + port + ",\"gamma, the third\",answered,HTTP/1.1 200 OK,", 0), 0u);
    EXPECT_EQ(lines[2].find("beta,refused,,,,"), lines[2].find("beta"));
    EXPECT_EQ(lines[3].rfind("127.0.0.1," + port + ",alpha,answered,HTTP/1.1 200 OK,", 0), 0u);
    // Bytes, then no tunnel, no handshake and no TLS version for plain HTTP, and the kind.
    const std::string tail = "," + std::to_string(REPLY_200.size()) + ",,,,http,1";
    EXPECT_EQ(lines[3].substr(lines[3].size() - tail.size()), tail);
    EXPECT_EQ(ProgressCounts(), "3 of 3 checked " + DOT + " 2 answered " + DOT + " 3 rows saved to " +
                                    path.utf8_string());
}

// The saves write what the filter shows: the results shown, and the answering
// proxies among them.
TEST_F(CheckSaveTest, SavesWriteTheRowsTheFilterShows)
{
    CheckThreeRows();
    dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_FILTER_TEXT))->SetValue("a");
    ASSERT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"gamma, the third", "beta", "alpha"}));
    dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_FILTER_TEXT))->SetValue("ET");
    ASSERT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"beta"}));
    EXPECT_EQ(StaticText(ID_CHECK_SHOWN), "1 of 3 shown");
    dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_FILTER_TEXT))->SetValue("");

    auto* show = dynamic_cast<wxChoice*>(PageWindow(ID_CHECK_FILTER_SHOW));
    show->SetStringSelection("refused");
    wxCommandEvent chosen(wxEVT_CHOICE, ID_CHECK_FILTER_SHOW);
    chosen.SetEventObject(show);
    show->ProcessWindowEvent(chosen);
    ASSERT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"beta"}));

    const wxString csv = m_workDir.File("refused.csv");
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_RESULTS), dkExpectFile(csv));
    const std::string bytes = dkTestFiles::Read(csv);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2) << bytes;
    EXPECT_NE(bytes.find(",beta,refused,"), std::string::npos) << bytes;
    EXPECT_EQ(ProgressCounts(), "3 of 3 checked " + DOT + " 2 answered " + DOT + " 1 row saved to " +
                                    csv.utf8_string());

    // A new check keeps the filter and says nothing more of the saves.
    CheckAllToTheEnd();
    EXPECT_EQ(Column(CHECK_COL_NAME), (std::vector<std::string>{"beta"}));
    EXPECT_EQ(ProgressCounts(), "3 of 3 checked " + DOT + " 2 answered");
    EXPECT_EQ(StaticText(ID_CHECK_COUNTS), "2 answered " + DOT + " 1 refused");
}

// The answering rows the filter shows are saved; when it hides every one of them the
// user is asked whether to save all of them instead.
TEST_F(CheckSaveTest, AFilterThatHidesEveryAnsweringRowAsksWhetherToSaveThemAll)
{
    CheckThreeRows();
    const std::string asked = "The filter hides all 2 answering proxies of the check. Save all of them anyway?";
    const std::vector<std::string> both = {"alpha", "gamma, the third"};
    const struct
    {
        const char* shows;   // the filter's choice
        const char* holding; // and its text
        bool asks;
        int answer;
        std::vector<std::string> written; // the rows in the file, by name; none: no file
        const char* saved;                // what the progress line then says
    } cases[] = {
        {"all", "gamma", false, 0, {"gamma, the third"}, "1 answering proxy saved to "},
        {"refused", "", true, wxID_YES, both, "2 answering proxies saved to "},
        {"all", "beta", true, wxID_YES, both, "2 answering proxies saved to "},
        {"refused", "", true, wxID_NO, {}, "no answering proxies saved: the filter hides them"},
    };
    auto* show = dynamic_cast<wxChoice*>(PageWindow(ID_CHECK_FILTER_SHOW));
    auto* text = dynamic_cast<wxTextCtrl*>(PageWindow(ID_CHECK_FILTER_TEXT));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shows) + " holding '" + c.holding + "'" + (c.answer == wxID_NO ? ", No" : ""));
        ASSERT_TRUE(show->SetStringSelection(c.shows));
        wxCommandEvent chosen(wxEVT_CHOICE, ID_CHECK_FILTER_SHOW);
        chosen.SetEventObject(show);
        show->ProcessWindowEvent(chosen);
        text->SetValue(c.holding);
        const wxString path = m_workDir.File(wxString::Format("answering-%d.xml", n++));
        if (!c.asks) {
            wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_ANSWERING), dkExpectFile(path));
        } else if (!c.written.empty()) {
            wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_ANSWERING), dkExpectMessage(asked, c.answer), dkExpectFile(path));
        } else {
            wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_ANSWERING), dkExpectMessage(asked, c.answer));
        }

        if (c.written.empty()) {
            EXPECT_FALSE(wxFileExists(path));
        } else {
            dkXFile saved;
            ASSERT_EQ(saved.LoadProxies(path), static_cast<int>(c.written.size()));
            std::vector<std::string> names;
            for (dkProxy* p = saved.GetProxyList()->GetNext(true); p; p = saved.GetProxyList()->GetNext(false))
                names.push_back(p->m_Name.utf8_string());
            EXPECT_EQ(names, c.written);
        }
        EXPECT_EQ(ProgressCounts(), "3 of 3 checked " + DOT + " 2 answered " + DOT + " " + c.saved +
                                        (c.written.empty() ? "" : path.utf8_string()));
    }
}

// A check where nothing answered writes an empty list, as asked; there is nothing to offer.
TEST_F(CheckSaveTest, ACheckWithoutAnsweringRowsSavesAnEmptyListWithoutAsking)
{
    AddRow(dkUnusedLoopbackPort(), "refused");
    CheckAllToTheEnd();
    const wxString path = m_workDir.File("none.txt");
    wxTEST_DIALOG(ClickOnPage(ID_CHECK_SAVE_ANSWERING), dkExpectFile(path));
    EXPECT_EQ(dkTestFiles::Read(path), "");
    EXPECT_EQ(ProgressCounts(), "1 of 1 checked " + DOT + " 0 answered " + DOT + " 0 answering proxies saved to " +
                                    path.utf8_string());
}

TEST_F(CheckSaveTest, AFileThatCannotBeWrittenIsReportedAsTheFrameDoesAndKeptAsItWas)
{
    CheckThreeRows();
    const struct
    {
        int button;
        const char* what;
    } saves[] = {{ID_CHECK_SAVE_ANSWERING, "The proxy list"}, {ID_CHECK_SAVE_RESULTS, "The results"}};
    const wxString path = m_workDir.File("old.txt");
    dkTestFiles::Write(path, "old");
    for (const auto& save : saves) {
        SCOPED_TRACE(save.what);
        wxString shown;
        {
            FileSizeLimit full(16);
            wxTEST_DIALOG(ClickOnPage(save.button), dkExpectFile(path),
                          dkExpectDialog<wxMessageDialog>([&](wxMessageDialog* box) {
                              EXPECT_EQ(box->GetCaption(), "kalvor");
                              shown = box->GetMessage();
                              return wxID_OK;
                          }));
        }
        const wxString start = wxString(save.what) + " could not be written to \"" + path + "\".\n\n";
        EXPECT_TRUE(shown.StartsWith(start)) << shown.utf8_string();
        EXPECT_NE(shown.Find("File too large"), wxNOT_FOUND) << shown.utf8_string();
        EXPECT_EQ(dkTestFiles::Read(path), "old");
    }
}
