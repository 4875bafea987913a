// Commands and a close request that arrive while an exchange waits for its reply.
// The connection's wait dispatches the running event loop, so these handlers really
// do run in the middle of the exchange unless the program keeps them out.
#include "exchange/frame_fixture.h"

#include "proxies/proxy_list_ui.h"
#include "support/loopback_peer.h"
#include "wire/request_text.h"

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>

namespace {

const int REPLY_DELAY_MS = 700;
const int INTRUDER_AT_MS = 200;

class ReentrancyTest : public MainFrameTest
{
protected:
    ReentrancyTest() : m_reply("HTTP/1.0 200 OK\n\nslow but complete " + std::string(500, 'r')) {}

    // Presses "Send" from inside a running event loop, as the program runs it, with
    // a timer calling intrude() while the exchange waits. afterSend() runs right
    // after the Send handler has returned, while the window still exists.
    void SendWithIntruder(const std::function<void()>& intrude, const std::function<void()>& afterSend)
    {
        wxTimer intruder;
        intruder.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            m_intruderSawExchange = Panel()->IsExchanging();
            m_frameEnabledDuringExchange = m_frame->IsEnabled();
            intrude();
        });

        wxEventLoop loop;
        wxTimer safety;
        safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
        safety.StartOnce(15000);
        m_frame->CallAfter([&] {
            intruder.StartOnce(INTRUDER_AT_MS);
            Click(ID_SEND);
            m_sendReturned = true;
            afterSend();
            loop.ScheduleExit();
        });
        loop.Run();
        safety.Stop();
    }

    // What a user could otherwise do while waiting: the two buttons, a list
    // command, a menu command.
    void PostCommands()
    {
        for (int id : {ID_SEND, ID_PROCON}) {
            wxWindow* button = PanelWindow(id);
            wxCommandEvent click(wxEVT_BUTTON, id);
            click.SetEventObject(button);
            wxPostEvent(button, click);
        }
        wxCommandEvent commit(wxEVT_MENU, ID_COMMIT);
        commit.SetEventObject(Panel()->GetList());
        wxPostEvent(Panel()->GetList(), commit);
        wxCommandEvent saveSettings(wxEVT_MENU, ID_SAVE_SETTINGS);
        saveSettings.SetEventObject(m_frame);
        wxPostEvent(m_frame.get(), saveSettings);
    }

    std::string UsualRequest()
    {
        return dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "localhost", "Nr=12345&Daten=QWERTZU", 300, "");
    }

    dkPeerScript SlowScript()
    {
        dkPeerScript script{m_reply};
        script.delayBeforeReplyMs = REPLY_DELAY_MS;
        return script;
    }

    const std::string m_reply;
    bool m_sendReturned = false;
    bool m_intruderSawExchange = false;
    bool m_frameEnabledDuringExchange = false;
};

} // namespace

TEST_F(ReentrancyTest, CommandsDuringAnExchangeAreRefusedAndACloseEndsIt)
{
    dkLoopbackPeer peer(SlowScript());
    ConnectTo(peer.Address());

    std::vector<bool> closeWhileExchanging;
    dkPanel* panel = Panel();
    m_frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        closeWhileExchanging.push_back(panel->IsExchanging());
        event.Skip();
    });

    std::string sent, response;
    const auto start = std::chrono::steady_clock::now();
    SendWithIntruder(
        [&] {
            PostCommands();
            // A queued close request and a direct one.
            wxCloseEvent close(wxEVT_CLOSE_WINDOW, m_frame->GetId());
            close.SetEventObject(m_frame);
            close.SetCanVeto(true);
            wxPostEvent(m_frame.get(), close);
            m_frame->Close(false);
        },
        [&] {
            ASSERT_TRUE(m_frame);
            sent = BoxBytes(ID_SEND_TEXT);
            response = BoxBytes(ID_RESPONSE_TEXT);
        });

    ASSERT_TRUE(m_sendReturned);
    EXPECT_TRUE(m_intruderSawExchange);
    // The frame stays enabled, or the window manager's close box would be ignored.
    EXPECT_TRUE(m_frameEnabledDuringExchange);
    EXPECT_EQ(sent, UsualRequest());
    // The close ended the wait before the reply came.
    EXPECT_EQ(response, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(REPLY_DELAY_MS));

    // Whatever was still queued runs now; none of it may reach the network.
    dkRunEventLoopFor(300);
    dkFlushEvents();
    EXPECT_EQ(peer.Connections(), 1);

    // The close was held back until the exchange had ended, then carried out.
    ASSERT_GE(closeWhileExchanging.size(), 2u);
    EXPECT_TRUE(closeWhileExchanging.front());
    EXPECT_FALSE(closeWhileExchanging.back());
    EXPECT_TRUE(dkWaitUntil([&] { return !m_frame; }, 2000));
    EXPECT_TRUE(wxFileExists(m_workDir.File("default.xml")));
}

TEST_F(ReentrancyTest, WindowWorksAsBeforeOnceTheExchangeHasEnded)
{
    dkLoopbackPeer peer(SlowScript());
    ConnectTo(peer.Address());

    const wxString done = wxString::Format(" %d bytes recieved !", int(m_reply.size()));
    wxTEST_DIALOG((SendWithIntruder([&] { PostCommands(); }, [] {})), dkExpectMessage(done));
    // The message of the exchange is the only dialog: the posted Send and the
    // settings command never ran.
    ASSERT_TRUE(m_sendReturned);
    EXPECT_TRUE(m_intruderSawExchange);
    dkRunEventLoopFor(300);
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_FALSE(Panel()->IsExchanging());

    // A Send after the exchange is taken as usual.
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(done));
    ASSERT_TRUE(peer.WaitForRequests(2, 2000));
    EXPECT_EQ(peer.Requests(), (std::vector<std::string>{UsualRequest(), UsualRequest()}));
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), m_reply);
}
