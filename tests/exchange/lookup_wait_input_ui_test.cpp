// The name lookups of Pro-con, Send, Commit and the proxy dialog's fill-in, with a
// name server on 127.0.0.1 that answers late or never: the window goes on painting
// and says which name it waits for, the close box and Escape end the wait at once,
// the dialog's fill-in ends at its time-out, and a late answer still lets Pro-con
// succeed. Input goes through the toolkit's own paths: GTK's delete request for the
// close box, real X input for the rest. Runs serially, since it injects real input.
#include "exchange/frame_fixture.h"

#include "proxies/proxy_dialog_expect.h"
#include "support/dns_peer.h"
#include "support/loopback_peer.h"

#include <wx/menu.h>

#include <map>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// Not in /etc/hosts, so the test's name server is asked for it.
const std::string SLOW = "slow.relayprober.test";
// Longer than any test waits: the name server never answers.
const int NEVER_MS = 3600 * 1000;

// The name server's one name: the slow one, answered with 127.0.0.1 after delayMs.
std::map<std::string, dkDnsAnswer> SlowName(int delayMs)
{
    return {{SLOW, dkDnsAnswer{"127.0.0.1", delayMs}}};
}

class LookupWaitTest : public MainFrameWaitTest
{
protected:
    // Every lookup of the window asks this server: the connection's and Commit's and the dialog's.
    void AskNameServer(const dkDnsPeer& dns)
    {
        Panel()->GetConnection()->SetNameServers(dns.Server());
        Panel()->GetLookups()->SetNameServers(dns.Server());
    }
    // The wait window's text as UTF-8.
    static std::string WaitingFor(unsigned seconds, unsigned timeoutSeconds)
    {
        return "Waiting for " + SLOW + " \u2026 " + std::to_string(seconds) + " s of " + std::to_string(timeoutSeconds);
    }
    // The wait window's text from now on, each change once.
    static void NoteText(dkWaitWin* window, std::vector<std::string>* texts)
    {
        const std::string text = WaitText(window).utf8_string();
        if (texts->empty() || texts->back() != text)
            texts->push_back(text);
    }
};

// The three actions that look a name up before they reach the network, and the
// time-out the wait window counts to.
enum class Action { ProCon, Send, Commit };

struct LookupCase
{
    const char* name;
    Action action;
    unsigned timeoutSeconds;
};

// Test names and failures name the case by its name.
void PrintTo(const LookupCase& lookup, std::ostream* out)
{
    *out << lookup.name;
}

const LookupCase LOOKUPS[] = {
    // The connection field names the proxy by the slow name.
    {"ProCon", Action::ProCon, 80},
    // Through a SOCKS5 proxy the program looks the Host field up itself.
    {"Send", Action::Send, 80},
    // Commit first checks that the row's host resolves back to a name.
    {"Commit", Action::Commit, 15},
};

class LookupActionTest : public LookupWaitTest, public testing::WithParamInterface<LookupCase>
{
protected:
    LookupActionTest() : m_dns(SlowName(NEVER_MS)) {}

    // The list's one row names the action's proxy, so a mark would show on it: its
    // picture starts as the emblem, which a mark replaces, and a mark of a Send
    // would also put the Name field ("localhost") on it.
    void SetUp() override
    {
        AskNameServer(m_dns);
        const std::string port = std::to_string(m_proxy.Port());
        switch (GetParam().action) {
        case Action::ProCon:
            AddSelectedRow(dkProxyTexts{SLOW, port, "row", "15", "300"});
            Field(ID_CONNECTION)->SetValue(SLOW + ":" + port);
            break;
        case Action::Send:
            AddSelectedRow(dkProxyTexts{"socks5://127.0.0.1", port, "row", "15", "300"});
            ConnectTo("socks5://127.0.0.1:" + port);
            Field(ID_HOST)->SetValue(SLOW);
            break;
        case Action::Commit: AddSelectedRow(dkProxyTexts{SLOW, port, "row", "15", "300"}); break;
        }
        Panel()->GetList()->SetRowImage(0, IMAGE_EMBLEM);
    }

    // The user's click or command; returns once the action has ended.
    void Act()
    {
        switch (GetParam().action) {
        case Action::ProCon: Click(ID_PROCON); break;
        case Action::Send: Click(ID_SEND); break;
        case Action::Commit: Commit(); break;
        }
    }

    dkDnsPeer m_dns;
    // The proxy. Send's Pro-con has connected to it; nothing more reaches it while
    // the Host is looked up.
    dkLoopbackPeer m_proxy;
};

} // namespace

TEST_P(LookupActionTest, WindowPaintsAndCountsTheSecondsUntilEscapeStopsTheLookupSilently)
{
    const unsigned timeout = GetParam().timeoutSeconds;
    dkMessageRecorder messages;
    auto paints = std::make_shared<int>(0);
    Panel()->Bind(wxEVT_PAINT, [paints](wxPaintEvent& event) {
        ++*paints;
        event.Skip();
    });

    std::vector<std::string> texts;
    int paintsAtRefresh = -1;
    bool repainted = false;
    Clock::time_point stoppedAt;
    WaitAndThen([this] { Act(); }, [&](int n) {
        dkWaitWin* window = WaitWindowOnScreen();
        if (!window)
            return false;
        NoteText(window, &texts);
        if (paintsAtRefresh < 0) {
            paintsAtRefresh = *paints;
            Panel()->Refresh();
            return false;
        }
        repainted = repainted || *paints > paintsAtRefresh;
        // On once the seconds have moved on and the panel has painted again, or
        // once it is clear they will not.
        if ((texts.size() < 2 || !repainted) && n < 80)
            return false;
        stoppedAt = Clock::now();
        return EscapeOn(window);
    });

    EXPECT_TRUE(m_exchangingWhenActing);
    EXPECT_TRUE(repainted) << "the panel did not paint after a Refresh during the lookup";
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], WaitingFor(0, timeout));
    EXPECT_EQ(texts[1], WaitingFor(1, timeout));
    EXPECT_LT(MsBetween(stoppedAt, m_returnedAt), 1000);
    EXPECT_GT(m_dns.Queries(), 0);
    EXPECT_TRUE(messages.m_messages.empty()) << messages.m_messages.front().utf8_string();
    EXPECT_FALSE(Panel()->IsExchanging());
    EXPECT_EQ(Panel()->GetWaitWindow(), nullptr);
    EXPECT_EQ(RowImage(), IMAGE_EMBLEM) << "a stopped action marks no row";
    EXPECT_EQ(Panel()->GetList()->GetItemText(0, COL_NAME).utf8_string(), "row");
    if (GetParam().action == Action::Send) {
        EXPECT_EQ(m_proxy.Requests(), std::vector<std::string>{""}) << "the proxy is asked nothing before the Host resolves";
        EXPECT_EQ(BoxBytes(ID_SEND_TEXT), "");
    } else {
        EXPECT_FALSE(Panel()->IsConnected());
        EXPECT_EQ(ProConColour(), PROCON_YELLOW);
        EXPECT_EQ(m_proxy.Connections(), 0);
    }
}

TEST_P(LookupActionTest, CloseBoxDuringTheLookupEndsTheWindowWithinASecondAndAHalf)
{
    std::string waitText;
    Clock::time_point closeAskedAt;
    WaitAndThen([this] { Act(); }, [&](int) {
        dkWaitWin* window = WaitWindowOnScreen();
        if (!window)
            return false;
        waitText = WaitText(window).utf8_string();
        closeAskedAt = Clock::now();
        EXPECT_TRUE(dkRequestCloseAsWindowManager(m_frame));
        return true;
    });

    EXPECT_TRUE(m_exchangingWhenActing);
    EXPECT_EQ(waitText, WaitingFor(0, GetParam().timeoutSeconds));
    EXPECT_TRUE(dkWaitUntil([&] { return !m_frame; }, 3000));
    EXPECT_LT(MsBetween(closeAskedAt, Clock::now()), 1500);
}

INSTANTIATE_TEST_SUITE_P(Lookups, LookupActionTest, testing::ValuesIn(LOOKUPS),
                         [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST_F(LookupWaitTest, DialogFillInKeepsTheListBusyBehindTheWaitWindowUntilItsTimeout)
{
    dkDnsPeer dns(SlowName(NEVER_MS));
    AskNameServer(dns);
    dkMessageRecorder messages;
    dkListCtrl* list = Panel()->GetList();
    list->InsertRow(-1, dkProxyTexts{"10.0.0.1", "3128", "before", "80", "300"});
    // Should a right click open the list's menu meanwhile, it is noted and closed.
    bool menuOpened = false;
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxUIActionSimulator().Char(WXK_ESCAPE); });
    list->GetPopupMenu()->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        menuOpened = true;
        closer.StartOnce(300);
        event.Skip();
    });

    // Only the Name is typed: the address is looked up within the dialog's 10 s.
    const Clock::time_point started = Clock::now();
    wxTEST_DIALOG(ListCommand(ID_INSERT), ConfirmProxyDialog("", "3128", wxString::FromUTF8(SLOW), "10", "300"));
    EXPECT_TRUE(list->IsLookingUp());

    std::vector<std::string> texts;
    bool rightClicked = false;
    EXPECT_TRUE(dkWaitUntil(
        [&] {
            dkWaitWin* window = WaitWindowOnScreen();
            if (!window)
                return !Panel()->IsExchanging();
            NoteText(window, &texts);
            if (!rightClicked) {
                rightClicked = true;
                EXPECT_TRUE(list->IsLookingUp());
                wxRect row;
                EXPECT_TRUE(list->GetItemRect(0, row));
                const wxPoint at = list->ClientToScreen(row.GetPosition() + wxPoint(20, row.GetHeight() / 2));
                EXPECT_FALSE(window->GetScreenRect().Contains(at)) << "the click would go to the wait window";
                wxUIActionSimulator mouse;
                mouse.MouseMove(at);
                mouse.MouseClick(wxMOUSE_BTN_RIGHT);
            }
            return false;
        },
        15000));
    const long long took = MsBetween(started, Clock::now());

    EXPECT_GE(took, 9500) << "ended before its time-out";
    EXPECT_LT(took, 11000) << "ended well after its time-out";
    ASSERT_GE(texts.size(), 10u);
    for (unsigned second = 0; second < 10; ++second)
        EXPECT_EQ(texts[second], WaitingFor(second, 10));
    EXPECT_TRUE(rightClicked);
    EXPECT_FALSE(menuOpened) << "the list took a right click while it looked up";
    EXPECT_FALSE(list->IsLookingUp());
    EXPECT_EQ(Panel()->GetWaitWindow(), nullptr);
    EXPECT_EQ(list->GetItemCount(), 1) << "a name that did not resolve makes no row";
    EXPECT_TRUE(messages.m_messages.empty()) << messages.m_messages.front().utf8_string();
}

TEST_F(LookupWaitTest, NameServerThatAnswersAfterTwoSecondsLetsProConConnectAndNameTheProxy)
{
    dkDnsPeer dns(SlowName(2000));
    AskNameServer(dns);
    dkLoopbackPeer proxy;
    Field(ID_CONNECTION)->SetValue(SLOW + ":" + std::to_string(proxy.Port()));

    std::string waitText;
    const Clock::time_point started = Clock::now();
    WaitAndThen([this] { Click(ID_PROCON); }, [&](int) {
        if (dkWaitWin* window = WaitWindowOnScreen())
            waitText = waitText.empty() ? WaitText(window).utf8_string() : waitText;
        return false;
    });

    EXPECT_GE(MsBetween(started, m_returnedAt), 2000);
    EXPECT_EQ(waitText, WaitingFor(0, 80));
    EXPECT_TRUE(Panel()->IsConnected());
    EXPECT_EQ(ProConColour(), PROCON_GREEN);
    EXPECT_EQ(Field(ID_NAME)->GetValue().utf8_string(), "localhost");
    EXPECT_TRUE(dkWaitUntil([&] { return proxy.Connections() == 1; }, 2000));
}
