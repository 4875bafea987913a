// The window's side of one deadline per action: a Send whose reply drips in ends at
// its time-out and shows what came, the wait window never counts past the time-out,
// and Pro-con on an address no proxy can have says so at once.
#include "exchange/frame_fixture.h"

#include "base/defaults.h"
#include "exchange/wait_window_ui.h"
#include "support/fault_peer.h"
#include "support/ipv6_peer.h"
#include "support/loopback_peer.h"

#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ExchangeDeadlineTest : public MainFrameTest
{
protected:
    // The wait window's text, if one is on screen.
    wxString WaitText()
    {
        dkWaitWin* window = Panel()->GetWaitWindow();
        auto* text = window ? dynamic_cast<wxStaticText*>(window->FindWindow(ID_WAIT_TEXT)) : nullptr;
        return text ? text->GetLabel() : wxString();
    }
};

} // namespace

TEST_F(ExchangeDeadlineTest, ASendFedOneByteASecondShowsWhatCameByItsTimeOutAndNeverCountsPastIt)
{
    const std::string reply = "HTTP/1.0 200 OK\r\nServer: drip\r\nContent-Type: text/plain\r\n\r\nslow body";
    dkFaultPeer drip(dkFaultKind::Trickle, reply, true, 0, 1000);
    // Commit takes the row's time-out for the connect and the Sends after it; the
    // shortest a row can give is the one above those that count as unset.
    const int timeout = MAX_UNSET_TIMEOUT_SECONDS + 1;
    AddSelectedRow(dkProxyTexts{"127.0.0.1", wxString::Format("%d", int(drip.Port())), "drip",
                                wxString::Format("%d", timeout), "300"});
    Commit();
    ASSERT_TRUE(Panel()->IsConnected());
    ASSERT_EQ(Panel()->GetTimeout(), timeout);

    std::vector<wxString> waitTexts;
    wxTimer reader;
    reader.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const wxString text = WaitText();
        if (!text.empty())
            waitTexts.push_back(text);
    });
    dkMessageRecorder messages;
    reader.Start(50);
    const auto start = Clock::now();
    Click(ID_SEND);
    const long long took = MsSince(start);
    reader.Stop();

    EXPECT_GE(took, timeout * 1000 - 100);
    EXPECT_LT(took, timeout * 1000 + 1000);
    // One byte at once, then one a second.
    const int bytes = Panel()->LastSendBytes();
    ASSERT_GE(bytes, timeout);
    EXPECT_LE(bytes, timeout + 1);
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), reply.substr(0, static_cast<size_t>(bytes)));
    EXPECT_EQ(messages.m_messages, std::vector<wxString>{wxString::Format(" %d bytes recieved !", bytes)});

    ASSERT_FALSE(waitTexts.empty());
    const wxString ofTimeout = wxString::Format(" s of %d", timeout);
    long most = -1;
    for (const wxString& text : waitTexts) {
        SCOPED_TRACE(text.utf8_string());
        wxString waited;
        ASSERT_TRUE(text.EndsWith(ofTimeout, &waited));
        long seconds = -1;
        ASSERT_TRUE(waited.AfterLast(' ').ToLong(&seconds));
        EXPECT_LE(seconds, timeout);
        most = std::max(most, seconds);
    }
    // The count went on while the bytes came.
    EXPECT_GE(most, timeout - 1);
}

// 0.1.2.3 is left to the connection's own test, which runs in a network of its own:
// were it tried, it would leave this machine.
TEST_F(ExchangeDeadlineTest, ProConOnAnAddressNoProxyCanHaveSaysNoConnectionAtOnce)
{
    // Listeners on both loopbacks, where a connect to 0.0.0.0, :: or ::ffff:0.0.0.0 would end.
    dkLoopbackPeer four({"ok"});
    dkIpv6Peer six("ok", four.Port());
    const std::string port = std::to_string(four.Port());
    std::vector<std::string> fields = {"0.0.0.0:" + port, "[::ffff:0.0.0.0]:" + port, "224.0.0.1:" + port,
                                       "255.255.255.255:" + port, "127.0.0.1:0"};
    if (six.Ok())
        fields.push_back("[::]:" + port);
    for (const std::string& field : fields) {
        SCOPED_TRACE(field);
        Field(ID_CONNECTION)->SetValue(field);
        const auto start = Clock::now();

        wxTEST_DIALOG(Click(ID_PROCON), dkExpectMessage("No  connection !!"));

        EXPECT_LT(MsSince(start), 1000);
        EXPECT_FALSE(Panel()->IsConnected());
        EXPECT_EQ(ProConColour(), PROCON_YELLOW);
    }
    EXPECT_EQ(four.Connections(), 0);
    EXPECT_EQ(six.Served(), 0);
}
