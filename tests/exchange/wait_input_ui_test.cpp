// Waits the user can end: the close box and "Stop" (a click or Escape) during a
// connect that gets no answer and during a Send whose reply does not come. Input
// goes through the toolkit's own paths: GTK's delete request for the close box,
// real X input for the wait window. Runs serially, since it injects real input.
#include "exchange/frame_fixture.h"

#include "proxies/proxy_list_ui.h"
#include "support/loopback_peer.h"

#include <functional>

namespace {

enum class Wait { Connect, Send };

class WaitTest : public MainFrameWaitTest
{
protected:
    // A click on Pro-con or Send, from inside a running event loop (see MainFrameWaitTest).
    void WaitAndThen(Wait wait, const std::function<bool(int)>& step)
    {
        MainFrameWaitTest::WaitAndThen([this, wait] { Click(wait == Wait::Connect ? ID_PROCON : ID_SEND); }, step);
    }

    // The list holds the one row the exchange is about, so a mark would show on it.
    void ListRowFor(uint16_t port)
    {
        const dkProxy proxy("peer", "127.0.0.1", wxString::Format("%d", int(port)), 80);
        Panel()->GetList()->InsertProxy(0, &proxy);
    }
};

// A reply that tells no end: the connection stays open and no length is given.
const std::string UNENDED_REPLY = "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nthe first part";

} // namespace

TEST_F(WaitTest, CloseBoxDuringAWaitClosesTheWindowWithinASecondAndSavesTheList)
{
    for (Wait wait : {Wait::Connect, Wait::Send}) {
        SCOPED_TRACE(wait == Wait::Connect ? "connect" : "send");
        if (!m_frame) {
            m_frame = new dkFrame(APP_TITLE, wxDefaultPosition, wxSize(710, 500));
            m_frame->Show(true);
            dkFlushEvents();
        }
        if (wxFileExists(m_workDir.File("default.xml")))
            wxRemoveFile(m_workDir.File("default.xml"));
        dkFullListener silentListener;
        dkPeerScript slow{"late"};
        slow.delayBeforeReplyMs = 10000;
        dkLoopbackPeer slowPeer(slow);
        if (wait == Wait::Send)
            ConnectTo(slowPeer.Address());
        else
            Field(ID_CONNECTION)->SetValue(silentListener.Address());
        Clock::time_point closeAskedAt;
        WaitAndThen(wait, [&](int n) {
            if (n < 14)
                return false;
            closeAskedAt = Clock::now();
            EXPECT_TRUE(dkRequestCloseAsWindowManager(m_frame));
            return true;
        });

        EXPECT_TRUE(m_exchangingWhenActing);
        EXPECT_TRUE(dkWaitUntil([&] { return !m_frame; }, 2000));
        EXPECT_LT(MsBetween(closeAskedAt, m_returnedAt), 1000);
        EXPECT_TRUE(wxFileExists(m_workDir.File("default.xml")));
    }
}

TEST_F(WaitTest, StoppedSendKeepsWhatArrivedMarksNoRowAndSaysNothing)
{
    dkPeerScript script{UNENDED_REPLY, false};
    dkLoopbackPeer peer(script);
    ListRowFor(peer.Port());
    ConnectTo(peer.Address());
    const int imageBefore = RowImage();

    wxString waitText;
    int proConClickedAt = -1;
    WaitAndThen(Wait::Send, [&](int n) {
        dkWaitWin* window = WaitWindowOnScreen();
        if (!window)
            return false;
        if (proConClickedAt < 0) {
            waitText = WaitText(window);
            // A real click on the main window's buttons is refused meanwhile.
            ClickOn(PanelWindow(ID_PROCON));
            proConClickedAt = n;
            return false;
        }
        if (n < proConClickedAt + 3)
            return false;
        ClickOn(window->FindWindow(ID_WAIT_STOP));
        return true;
    });

    EXPECT_TRUE(m_exchangingWhenActing);
    EXPECT_EQ(waitText, wxString::FromUTF8("Waiting for ") + peer.Address() + wxString::FromUTF8(" \u2026 0 s of 80"));
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), peer.Requests().at(0));
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), UNENDED_REPLY);
    EXPECT_EQ(Panel()->GetNotebook()->GetSelection(), 1);
    EXPECT_EQ(RowImage(), imageBefore);
    EXPECT_FALSE(Panel()->IsExchanging());
    EXPECT_EQ(Panel()->GetWaitWindow(), nullptr);
    dkFlushEvents();
    EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(WaitTest, EscapeStopsAConnectThatGetsNoAnswerWithoutAMessage)
{
    dkFullListener listener;
    Field(ID_CONNECTION)->SetValue(listener.Address());

    Clock::time_point stoppedAt;
    WaitAndThen(Wait::Connect, [&](int) {
        dkWaitWin* window = WaitWindowOnScreen();
        if (!window)
            return false;
        stoppedAt = Clock::now();
        return EscapeOn(window);
    });

    EXPECT_TRUE(m_exchangingWhenActing);
    EXPECT_LT(MsBetween(stoppedAt, m_returnedAt), 1000);
    EXPECT_FALSE(Panel()->IsConnected());
    EXPECT_EQ(ProConColour(), PROCON_YELLOW);
    EXPECT_EQ(Panel()->GetWaitWindow(), nullptr);
    // The unexpected-dialog hook fails the test had "No  connection !!" been shown.
}

// "Send as written" waits as Send does: the wait window, Escape on it, and the reply
// so far kept; the box keeps the bytes the user wrote, and no message follows.
TEST_F(WaitTest, SendAsWrittenWaitsAsSendDoesAndEscapeStopsIt)
{
    dkPeerScript script{UNENDED_REPLY, false};
    dkLoopbackPeer peer(script);
    ConnectTo(peer.Address());
    const std::string written = "GET /x HTTP/1.1\nHost: a\n\n";
    dynamic_cast<dkAuWin*>(TransferPage())->SetSendText(written.c_str());

    MainFrameWaitTest::WaitAndThen(
        [this] {
            ClickButton(TransferPage()->FindWindow(ID_SEND_AS_WRITTEN));
            WaitForExchange();
        },
        [&](int) {
            dkWaitWin* window = WaitWindowOnScreen();
            return window && EscapeOn(window);
        });

    EXPECT_TRUE(m_exchangingWhenActing);
    EXPECT_EQ(peer.Requests().at(0), written);
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), written);
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), UNENDED_REPLY);
    EXPECT_FALSE(Panel()->IsExchanging());
    EXPECT_EQ(Panel()->GetWaitWindow(), nullptr);
}
