// Commit as a user gives it: a right click on a row of the List page and "c" for
// "&Commit" in the popup menu, with real X input. The row holds an IPv6 proxy.
// Runs serially, since it injects real input.
#include "exchange/frame_fixture.h"

#include "proxies/proxy_list_ui.h"
#include "support/ipv6_peer.h"

#include <wx/timer.h>
#include <wx/uiaction.h>

namespace {

const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

using CommitInputTest = MainFrameTest;

} // namespace

TEST_F(CommitInputTest, CommitFromThePopupMenuConnectsToAnIpv6Row)
{
    dkIpv6Peer peer(REPLY);
    if (!peer.Ok())
        GTEST_SKIP() << "no IPv6 loopback here: [::1] cannot be bound";
    const wxString port = wxString::Format("%d", int(peer.Port()));
    dkListCtrl* list = Panel()->GetList();
    list->InsertRow(-1, dkProxyTexts{"::1", port, "six", "15", "300"});
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_frame->Raise();
    ASSERT_TRUE(dkWaitUntil([&] { return list->IsShownOnScreen(); }));
    dkRunEventLoopFor(200);

    wxRect row;
    ASSERT_TRUE(list->GetItemRect(0, row));
    // The popup menu runs a loop of its own: the keys are typed from a timer in it,
    // Down to the first item ("&Commit") and Return. Should the menu still be open
    // later, Escape closes it and the test fails instead of hanging.
    wxTimer chooser, closer;
    chooser.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        wxUIActionSimulator keys;
        keys.Char(WXK_DOWN);
        keys.Char(WXK_RETURN);
    });
    closer.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxUIActionSimulator().Char(WXK_ESCAPE); });
    chooser.StartOnce(600);
    closer.StartOnce(4000);
    wxUIActionSimulator mouse;
    mouse.MouseMove(list->ClientToScreen(row.GetPosition() + wxPoint(20, row.GetHeight() / 2)));
    dkRunEventLoopFor(100);
    mouse.MouseClick(wxMOUSE_BTN_RIGHT);

    EXPECT_TRUE(dkWaitUntil([&] { return Panel()->IsConnected(); }, 5000)) << "Commit did not connect";
    EXPECT_EQ(Field(ID_CONNECTION)->GetValue(), "[::1]:" + port);
    EXPECT_EQ(ProConColour(), PROCON_GREEN);
    EXPECT_EQ(TimeoutLabel(), "15 seconds");
}
