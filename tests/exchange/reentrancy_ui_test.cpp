// Commands and a close request that arrive while an exchange waits for its reply.
// The socket's wait dispatches the running event loop, so these handlers really
// do run in the middle of the exchange unless the program keeps them out.
#include "exchange/frame_fixture.h"

#include "exchange/request_text.h"
#include "proxies/proxy_list_ui.h"
#include "support/loopback_peer.h"

#include <wx/evtloop.h>
#include <wx/timer.h>

namespace {

using ReentrancyTest = MainFrameTest;

} // namespace

TEST_F(ReentrancyTest, CommandsAndCloseDuringAnExchangeWaitForIt)
{
    const std::string reply = "HTTP/1.0 200 OK\n\nslow but complete " + std::string(500, 'r');
    dkPeerScript script{reply};
    script.delayBeforeReplyMs = 700;
    dkLoopbackPeer peer(script);
    ConnectTo(peer.Address());

    dkPanel* panel = Panel();
    wxWindow* sendButton = PanelWindow(ID_SEND);
    wxWindow* proConButton = PanelWindow(ID_PROCON);
    std::vector<bool> closeWhileExchanging;
    m_frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        closeWhileExchanging.push_back(panel->IsExchanging());
        event.Skip();
    });

    // Fires while the exchange waits: posts what a user could otherwise have done.
    bool timerRanDuringExchange = false;
    wxTimer intruder;
    intruder.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        timerRanDuringExchange = panel->IsExchanging();
        wxCommandEvent send(wxEVT_BUTTON, ID_SEND);
        send.SetEventObject(sendButton);
        wxPostEvent(sendButton, send);
        wxCommandEvent proCon(wxEVT_BUTTON, ID_PROCON);
        proCon.SetEventObject(proConButton);
        wxPostEvent(proConButton, proCon);
        wxCommandEvent commit(wxEVT_MENU, ID_COMMIT);
        commit.SetEventObject(panel->GetList());
        wxPostEvent(panel->GetList(), commit);
        wxCommandEvent saveSettings(wxEVT_MENU, ID_SAVE_SETTINGS);
        saveSettings.SetEventObject(m_frame);
        wxPostEvent(m_frame.get(), saveSettings);
        wxCloseEvent close(wxEVT_CLOSE_WINDOW, m_frame->GetId());
        close.SetEventObject(m_frame);
        close.SetCanVeto(true);
        wxPostEvent(m_frame.get(), close);
        m_frame->Close(false);
    });

    std::string responseAfterSend;
    std::string sentAfterSend;
    bool sendReturned = false;
    wxEventLoop loop;
    wxTimer safety;
    safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
    safety.StartOnce(15000);
    m_frame->CallAfter([&] {
        intruder.StartOnce(200);
        Click(ID_SEND);
        sendReturned = true;
        if (m_frame) {
            responseAfterSend = BoxBytes(ID_RESPONSE_TEXT);
            sentAfterSend = BoxBytes(ID_SEND_TEXT);
        }
        loop.ScheduleExit();
    });
    loop.Run();
    safety.Stop();

    ASSERT_TRUE(sendReturned);
    EXPECT_TRUE(timerRanDuringExchange);
    EXPECT_EQ(sentAfterSend,
              dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "localhost", "Nr=12345&Daten=QWERTZU", 300, ""));
    EXPECT_EQ(responseAfterSend, reply);

    // Whatever was still queued runs now; none of it may reach the network.
    dkRunEventLoopFor(300);
    dkFlushEvents();
    EXPECT_EQ(peer.Connections(), 1);
    ASSERT_TRUE(peer.WaitForRequests(1, 1000));

    // The close was held back until the exchange had ended, then carried out.
    ASSERT_FALSE(closeWhileExchanging.empty());
    EXPECT_FALSE(closeWhileExchanging.back());
    EXPECT_TRUE(dkWaitUntil([&] { return !m_frame; }, 2000));
    EXPECT_TRUE(wxFileExists(m_workDir.File("default.xml")));
}
