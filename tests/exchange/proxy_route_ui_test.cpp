// Pro-con, Send and Commit with the proxies users have: IPv6 loopback, SOCKS, and
// what the Transfer page and the List page show of them.
#include "exchange/frame_fixture.h"

#include "proxies/proxy_list_ui.h"
#include "support/ipv6_peer.h"
#include "support/loopback_peer.h"
#include "support/socks_relay_peer.h"
#include "wire/request_text.h"

namespace {

const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class ProxyRoutePanelTest : public MainFrameTest
{
protected:
    static wxString Received(const std::string& reply)
    {
        return wxString::Format(" %d bytes recieved !", static_cast<int>(reply.size()));
    }
};

std::string Port(uint16_t port)
{
    return std::to_string(port);
}

} // namespace

TEST_F(ProxyRoutePanelTest, ProConReachesIpv6LoopbackWrittenInBracketsOrBare)
{
    dkIpv6Peer peer(REPLY);
    if (!peer.Ok())
        GTEST_SKIP() << "no IPv6 loopback here: [::1] cannot be bound";
    Field(ID_HOST)->SetValue("localhost");
    ConnectTo("[::1]:" + Port(peer.Port()));
    EXPECT_EQ(ProConColour(), PROCON_GREEN);
    EXPECT_FALSE(Field(ID_NAME)->GetValue().empty()) << "loopback has a name";
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(Received(REPLY)));
    EXPECT_EQ(peer.Served(), 1);

    // "::1" alone is port 80, as any host without a port.
    dkIpv6Peer http(REPLY, 80);
    if (!http.Ok())
        GTEST_SKIP() << "port 80 on [::1] cannot be bound here";
    ConnectTo("::1");
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(Received(REPLY)));
    EXPECT_EQ(http.Served(), 1);
}

// The tunnel box says what the SOCKS proxy did, without the password; the request
// box shows the bytes written, in origin form.
TEST_F(ProxyRoutePanelTest, SendThroughSocksShowsTheHandshakeOnTheTransferPage)
{
    dkLoopbackPeer origin({REPLY});
    dkSocksRelayScript script;
    script.user = "user";
    script.password = "s3cret";
    dkSocksRelayPeer proxy(script);
    const std::string field = "socks5://user:s3cret@127.0.0.1:" + Port(proxy.Port());
    const std::string host = "localhost:" + Port(origin.Port());
    Field(ID_HOST)->SetValue(host);
    ConnectTo(field);

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(Received(REPLY)));
    EXPECT_EQ(BoxBytes(ID_TUNNEL_TEXT), "SOCKS5 handshake with user:***@127.0.0.1:" + Port(proxy.Port()) +
                                            ": connected to " + host + " (127.0.0.1)\n");
    dkHostPort target;
    ASSERT_TRUE(dkParseConnectionField(wxString(field), &target));
    const std::string request = dkComposeRequest(MODE_PROXY, "log/zqpost.pl", host, "Nr=12345&Daten=QWERTZU", 300,
                                                 "", dkRouteFor(target.address));
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), request);
    ASSERT_TRUE(origin.WaitForRequests(1, 2000));
    EXPECT_EQ(origin.Requests(), std::vector<std::string>{request});
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), REPLY);
}

TEST_F(ProxyRoutePanelTest, RefusedHandshakeIsReportedInOneLineAndMarksTheRow)
{
    dkSocksRelayScript script;
    script.refuseWith = 2;
    dkSocksRelayPeer proxy(script);
    AddSelectedRow({"socks5://127.0.0.1", Port(proxy.Port()), "", "80", "300"});
    AddSelectedRow({"127.0.0.1", Port(proxy.Port()), "plain", "80", "300"}); // the same port, another kind
    Panel()->GetList()->SetItemState(1, 0, wxLIST_STATE_SELECTED);
    Commit();
    ASSERT_TRUE(Panel()->IsConnected());
    EXPECT_EQ(Field(ID_CONNECTION)->GetValue(), "socks5://127.0.0.1:" + Port(proxy.Port()));

    const std::string failure = "SOCKS5 handshake with 127.0.0.1:" + Port(proxy.Port()) +
                                " failed: connection not allowed by ruleset (reply code 2)";
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(failure));
    EXPECT_EQ(BoxBytes(ID_TUNNEL_TEXT), failure + "\n");
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), "") << "nothing was written";
    // The Send marks the SOCKS row with the diamond and the Name field's text; the
    // plain proxy's row on the same port was not the one used.
    EXPECT_EQ(RowImage(0), IMAGE_NO_ANSWER);
    EXPECT_EQ(Panel()->GetList()->GetItemText(0, COL_NAME), "localhost");
    EXPECT_EQ(Panel()->GetList()->GetItemText(1, COL_NAME), "plain");
}

TEST_F(ProxyRoutePanelTest, CommitOfAnIpv6RowConnectsAndSendMarksThatRow)
{
    dkIpv6Peer peer(REPLY);
    if (!peer.Ok())
        GTEST_SKIP() << "no IPv6 loopback here: [::1] cannot be bound";
    AddSelectedRow({"::1", Port(peer.Port()), "six", "12", "400"});
    Commit();

    EXPECT_EQ(Field(ID_CONNECTION)->GetValue(), "[::1]:" + Port(peer.Port()));
    EXPECT_FALSE(Field(ID_NAME)->GetValue().empty());
    EXPECT_EQ(ProConColour(), PROCON_GREEN);
    EXPECT_EQ(TimeoutLabel(), "12 seconds");
    Field(ID_HOST)->SetValue("localhost");
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(Received(REPLY)));
    EXPECT_EQ(peer.Served(), 1);
    EXPECT_EQ(RowImage(0), IMAGE_ANSWERED);
}
