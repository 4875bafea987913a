// The connect and send flows of the main panel, driven through its buttons against
// a peer on 127.0.0.1.
#include "exchange/frame_fixture.h"

#include "proxies/proxy_list_ui.h"
#include "support/loopback_peer.h"
#include "wire/request_text.h"

namespace {

using PanelTest = MainFrameTest;

// The peer accepts in its own thread: give it time to take what is queued, then make
// sure no further connection follows.
int SettledConnections(dkLoopbackPeer& peer, int expected)
{
    // A wait that runs out is not reported here: it shows as a count below the expected one, which
    // the caller's comparison catches.
    dkWaitUntil([&] { return peer.Connections() >= expected; }, 2000);
    // Returning as soon as the count is reached would miss a connection that comes one moment
    // later, so the loop runs on before the final count.
    dkRunEventLoopFor(100);
    return peer.Connections();
}

// The bytes a Send with untouched fields must produce. The texts repeat the start values checked
// in the next test, and 300 is the keep-alive of a panel without a chosen proxy, so a changed
// default must be changed here too.
std::string UsualRequest()
{
    return dkComposeRequest(MODE_PROXY, "log/zqpost.pl", "localhost", "Nr=12345&Daten=QWERTZU", 300, "");
}

} // namespace

// Other tests build on these values: UsualRequest() repeats the host, path and data, and the
// yellow button and page 0 are the state that failed connects and sends are compared with.
TEST_F(PanelTest, StartsWithTheDefaultFieldsAndTheListPage)
{
    EXPECT_EQ(Field(ID_CONNECTION)->GetValue(), "localhost:80");
    EXPECT_EQ(Field(ID_HOST)->GetValue(), "localhost");
    EXPECT_EQ(Field(ID_REQUEST)->GetValue(), "log/zqpost.pl");
    EXPECT_EQ(Field(ID_DATA)->GetValue(), "Nr=12345&Daten=QWERTZU");
    EXPECT_EQ(Field(ID_NAME)->GetValue(), "");
    EXPECT_EQ(ProConColour(), PROCON_YELLOW);
    EXPECT_EQ(Panel()->GetNotebook()->GetSelection(), 0);
    EXPECT_EQ(TimeoutLabel(), "80 seconds");
    EXPECT_FALSE(Panel()->IsConnected());
}

TEST_F(PanelTest, SendWithoutASuccessfulConnectAsksForOne)
{
    dkLoopbackPeer peer({"ok"});
    // The message box is modal. wxTEST_DIALOG answers it and fails the test if the box does not
    // appear or carries another text, so the misspelt messages must match the program letter by
    // letter.
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("First connect have !!"));

    // A refused connect leaves the address behind, but Send must still refuse.
    Field(ID_CONNECTION)->SetValue("127.0.0.1:" + std::to_string(dkUnusedLoopbackPort()));
    wxTEST_DIALOG(Click(ID_PROCON), dkExpectMessage("No  connection !!"));
    EXPECT_EQ(ProConColour(), PROCON_YELLOW);
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("First connect have !!"));

    // The peer listens all the time but its address is never entered, so a count of 0 and an empty
    // request box show that Send stopped before doing anything.
    EXPECT_EQ(peer.Connections(), 0);
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), "");
    EXPECT_EQ(Panel()->GetNotebook()->GetSelection(), 0);
}

TEST_F(PanelTest, ConnectShowsNameColourAndTimeout)
{
    dkLoopbackPeer peer({"ok"});
    // A label that differs from 80 beforehand; otherwise the check below would pass even if
    // connecting left the label alone.
    dynamic_cast<dkAuWin*>(TransferPage())->ShowTimeout(5);

    ConnectTo(peer.Address());

    EXPECT_EQ(Field(ID_NAME)->GetValue(), "localhost");
    EXPECT_EQ(ProConColour(), PROCON_GREEN);
    EXPECT_EQ(TimeoutLabel(), "80 seconds");
    EXPECT_EQ(Panel()->GetConnection()->GetTimeout(), 80);
}

TEST_F(PanelTest, ExchangeShowsRequestAndReplyOnTheTransferPage)
{
    const std::string reply = "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nthanks";
    dkLoopbackPeer peer({reply});
    ConnectTo(peer.Address());
    // Old text in the box shows that the reply replaces what was there and is not appended to it.
    TransferBox(ID_RESPONSE_TEXT)->SetValue("typed by the user");

    // The count is that of the raw reply, headers included: 16 + 25 + 1 + 6 = 48 here. The cast is
    // needed because %d takes an int, not a size_t.
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(wxString::Format(" %d bytes recieved !", int(reply.size()))));

    // The peer records requests in its own thread, so its list may be read only after this wait.
    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    EXPECT_EQ(peer.Requests(), std::vector<std::string>{UsualRequest()});
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), UsualRequest());
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), reply);
    EXPECT_EQ(Panel()->GetNotebook()->GetSelection(), 1);
}

TEST_F(PanelTest, OneByteReplyIsReportedAsOne)
{
    // The smallest reply that counts as a success; one byte less is the "No success!" case of the
    // next test.
    dkLoopbackPeer peer({"x"});
    ConnectTo(peer.Address());
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 1 bytes recieved !"));
}

TEST_F(PanelTest, PeerClosingWithoutReplyIsNoSuccess)
{
    dkLoopbackPeer peer({""});
    ConnectTo(peer.Address());
    TransferBox(ID_RESPONSE_TEXT)->SetValue("left from before");

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("No success!"));

    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), UsualRequest());
    // The old text must go even though nothing arrived, or it would pass for the reply to this
    // request.
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), "");
    EXPECT_EQ(Panel()->GetNotebook()->GetSelection(), 1);
    // A failed exchange does not undo the connect, so a later Send tries again and does not ask
    // for Pro-con first.
    EXPECT_TRUE(Panel()->IsConnected());
}

TEST_F(PanelTest, SendKeepsWorkingAfterAFailedExchange)
{
    // Kept outside the block because the peer is destroyed at its end, while the port is needed
    // again for the peer that comes back.
    uint16_t port;
    {
        dkLoopbackPeer gone({"ok"});
        port = gone.Port();
        ConnectTo(gone.Address());
    }
    // The connection made by Pro-con was closed by the peer: written, nothing read.
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("No success!"));
    // The request box tells the two failures apart: here the old connection still took the bytes,
    // while after the failed reconnect below the box is empty.
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), UsualRequest());
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), "");

    // Nobody listens any more: the reconnect inside Send fails and nothing is written.
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("No success!"));
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), "");
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), "");
    EXPECT_TRUE(Panel()->IsConnected());

    dkPeerScript script{"back"};
    script.port = port;
    dkLoopbackPeer back(script);
    // Send reconnects to the address it kept, and Pro-con is not clicked again, so the new peer
    // must sit on exactly the old port.
    ASSERT_EQ(back.Port(), port);
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 4 bytes recieved !"));
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), "back");
}

TEST_F(PanelTest, DataPageLineEndsAreSentAsLineFeeds)
{
    dkLoopbackPeer peer({"ok"});
    ConnectTo(peer.Address());
    Field(ID_DATA)->SetValue("x\r\ny");
    ASSERT_EQ(Field(ID_DATA)->GetValue(), "x\r\ny"); // the control keeps the CR; the send drops it

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 2 bytes recieved !"));

    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    const std::string request = peer.Requests()[0];
    // The body x, LF, y is 3 bytes; with the CR it would have been 4. The length must be counted
    // after the CR is dropped.
    EXPECT_NE(request.find("\nContent-Length: 3\n"), std::string::npos);
    // Seven characters: two line feeds that end the headers, the three of the body, and two more
    // after it that Content-Length does not count.
    EXPECT_EQ(request.substr(request.size() - 7), "\n\nx\ny\n\n");
    EXPECT_EQ(request.find('\r'), std::string::npos);
}

TEST_F(PanelTest, EightBitBytesOfTheFieldsReachTheWireUnchanged)
{
    // Bytes that are no valid UTF-8, a valid pair, and a sequence cut short: a conversion through
    // UTF-8 on the way would change or lose some of them. A hex escape runs on over following hex
    // digits, so the character after each one must not be such a digit.
    const std::string body = "a=\xE9\xFF\x80&b=\xC3\xA4&c=\xE2\x82";
    const std::string path = "p\xE4th/\xC3\xA9";
    const std::string host = "h\xF6st";
    dkLoopbackPeer peer({"ok"});
    ConnectTo(peer.Address());
    Field(ID_DATA)->SetValue(dkBytesToText(body));
    Field(ID_REQUEST)->SetValue(dkBytesToText(path));
    Field(ID_HOST)->SetValue(dkBytesToText(host));

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 2 bytes recieved !"));

    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    EXPECT_EQ(peer.Requests()[0], dkComposeRequest(MODE_PROXY, path, host, body, 300, ""));
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), peer.Requests()[0]);
}

TEST_F(PanelTest, ShortConnectionFieldOrPortBeyond65535IsRefusedAndChangesNothing)
{
    dkLoopbackPeer peer({"ok"});
    ConnectTo(peer.Address());
    dynamic_cast<dkAuWin*>(TransferPage())->ShowTimeout(7);

    // Cut to 16 bits, the last port would be the peer's.
    const std::string wrapped = "127.0.0.1:" + std::to_string(peer.Port() + 65536);
    // With a peer on port 40000 the last text ends in 105536, whose low 16 bits are 40000 again.
    // All four are turned down before the old connection is touched, so label, name and colour
    // stay as they were.
    for (const std::string text : {"a:1", "abc", "", wrapped.c_str()}) {
        SCOPED_TRACE(text);
        Field(ID_CONNECTION)->SetValue(text);
        wxTEST_DIALOG(Click(ID_PROCON), dkExpectMessage("No  connection !!"));
        EXPECT_EQ(TimeoutLabel(), "7 seconds");
        EXPECT_EQ(Field(ID_NAME)->GetValue(), "localhost");
        EXPECT_EQ(ProConColour(), PROCON_GREEN);
        EXPECT_TRUE(Panel()->IsConnected());
    }
    // The one connection is that of ConnectTo; a second would mean that a refused text had reached
    // the peer after all.
    EXPECT_EQ(SettledConnections(peer, 1), 1);
}

TEST_F(PanelTest, RefusedConnectAfterASuccessTurnsTheButtonYellowAgain)
{
    dkLoopbackPeer peer({"ok"});
    ConnectTo(peer.Address());

    // This text is well formed, so the attempt is made and its failure replaces the earlier
    // success, unlike the malformed texts of the test before.
    Field(ID_CONNECTION)->SetValue("127.0.0.1:" + std::to_string(dkUnusedLoopbackPort()));
    wxTEST_DIALOG(Click(ID_PROCON), dkExpectMessage("No  connection !!"));

    EXPECT_EQ(ProConColour(), PROCON_YELLOW);
    EXPECT_FALSE(Panel()->IsConnected());
    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage("First connect have !!"));
}

TEST_F(PanelTest, HostThatDoesNotResolveIsNoConnection)
{
    dkLoopbackPeer peer({"ok"});
    const std::string port = std::to_string(peer.Port());
    // 300 is beyond the 255 an IPv4 part can hold, so the first text is no address; the second has
    // no host at all. Each round connects first, so that there is a name and a green button to
    // lose.
    for (const std::string host : {"300.300.300.300", ""}) {
        SCOPED_TRACE(host);
        ConnectTo(peer.Address());

        Field(ID_CONNECTION)->SetValue(host + ":" + port);
        wxTEST_DIALOG(Click(ID_PROCON), dkExpectMessage("No  connection !!"));

        EXPECT_EQ(Field(ID_NAME)->GetValue(), "");
        EXPECT_EQ(ProConColour(), PROCON_YELLOW);
        EXPECT_FALSE(Panel()->IsConnected());
    }
    // Two rounds with one ConnectTo each; the failed attempts add nothing.
    EXPECT_EQ(SettledConnections(peer, 2), 2);
}

TEST_F(PanelTest, SoapModeSendsTheSoapForm)
{
    dkLoopbackPeer peer({"ok"});
    ConnectTo(peer.Address());
    Panel()->SetMode(MODE_SOAP);
    Field(ID_REQUEST)->SetValue("/ws");

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 2 bytes recieved !"));

    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    const std::string request = peer.Requests()[0];
    EXPECT_EQ(request.substr(0, request.find('\n')), "POST /ws HTTP/1.1");
    // The proxy form carries this header, as the commit test below checks; the SOAP form must not.
    EXPECT_EQ(request.find("Keep-Alive"), std::string::npos);
}

namespace {

using CommitTest = MainFrameTest;

} // namespace

TEST_F(CommitTest, SelectedProxyDrivesConnectTimeoutAndKeepAlive)
{
    dkLoopbackPeer peer({"ok"});
    const wxString port = std::to_string(peer.Port());
    // The texts go by column: address, port, name, time-out, keep-alive.
    AddSelectedRow({"127.0.0.1", port, "the proxy", "12", "1000"});

    Commit();

    EXPECT_EQ(Field(ID_CONNECTION)->GetValue(), "127.0.0.1:" + port);
    // The name found for the address is shown, not the row's own text "the proxy".
    EXPECT_EQ(Field(ID_NAME)->GetValue(), "localhost");
    EXPECT_EQ(TimeoutLabel(), "12 seconds");
    EXPECT_EQ(ProConColour(), PROCON_GREEN);
    EXPECT_TRUE(Panel()->IsConnected());
    EXPECT_EQ(Panel()->GetConnection()->GetTimeout(), 12);

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 2 bytes recieved !"));
    ASSERT_TRUE(peer.WaitForRequests(1, 2000));
    EXPECT_NE(peer.Requests()[0].find("\nKeep-Alive: 1000\n\n"), std::string::npos);

    // Later connects keep the proxy's time-out.
    dynamic_cast<dkAuWin*>(TransferPage())->ShowTimeout(1);
    // The label was set to 1 just before, so 12 can come only from this connect; without a chosen
    // proxy it would be 80.
    Click(ID_PROCON);
    EXPECT_EQ(TimeoutLabel(), "12 seconds");
}

TEST_F(CommitTest, NothingSelectedUnresolvedOrPortBeyond65535ChangesNoField)
{
    dkLoopbackPeer peer({"ok"});
    ConnectTo(peer.Address());
    dynamic_cast<dkAuWin*>(TransferPage())->ShowTimeout(5);

    Commit(); // no row at all
    // An address that does not resolve, and a port that cut to 16 bits would be the peer's.
    for (const dkProxyTexts& texts :
         {dkProxyTexts{"300.300.300.300", "3128", "nowhere", "12", "1000"},
          dkProxyTexts{"127.0.0.1", wxString::Format("%d", peer.Port() + 65536), "wraps", "12", "1000"}}) {
        SCOPED_TRACE(texts[COL_PORT].utf8_string());
        // Without this the row of the round before would still be in the list beside the new one.
        Panel()->GetList()->DeleteAllItems();
        AddSelectedRow(texts);
        wxTEST_DIALOG(Commit(), dkExpectMessage("No valid proxy !!"));
    }

    EXPECT_EQ(Field(ID_CONNECTION)->GetValue(), peer.Address());
    EXPECT_EQ(Field(ID_NAME)->GetValue(), "localhost");
    EXPECT_EQ(TimeoutLabel(), "5 seconds");
    EXPECT_EQ(ProConColour(), PROCON_GREEN);
    EXPECT_TRUE(Panel()->IsConnected());
    // The refused rows carry 12 and 1000; the defaults here show that neither was taken over
    // before the address was found to be bad.
    EXPECT_EQ(Panel()->GetTimeout(), 80);
    EXPECT_EQ(Panel()->GetKeepAlive(), 300);
}
