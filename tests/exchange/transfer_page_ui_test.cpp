// The Transfer page: what it shows of the texts it is given, byte for byte.
#include "exchange/frame_fixture.h"

#include "support/loopback_peer.h"

#include <random>

#include <wx/stattext.h>

namespace {

class TransferPageTest : public MainFrameTest
{
protected:
    dkAuWin* Page() { return dynamic_cast<dkAuWin*>(TransferPage()); }
};

} // namespace

TEST_F(TransferPageTest, TimeoutLabelShowsTheSecondsInAFixedWidth)
{
    wxWindow* label = TransferPage()->FindWindow(ID_TIMEOUT_LABEL);
    const wxSize size = label->GetSize();
    EXPECT_GE(size.GetWidth(), 120);
    for (uint16_t seconds : {0, 1, 80, 65535}) {
        SCOPED_TRACE(seconds);
        Page()->ShowTimeout(seconds);
        EXPECT_EQ(TimeoutLabel(), wxString::Format("%d seconds", int(seconds)));
        EXPECT_EQ(label->GetSize(), size);
    }
}

// A check's exchange names its proxy and the time-out the check gave it; the next
// Send's request shows the Send's time-out again and no proxy of a check.
TEST_F(TransferPageTest, ACheckedExchangeNamesItsProxyAndTimeOutUntilTheNextSend)
{
    const auto proxyLabel = [&] {
        return dynamic_cast<wxStaticText*>(TransferPage()->FindWindow(ID_TRANSFER_PROXY))->GetLabelText();
    };
    Page()->ShowTimeout(80);
    EXPECT_EQ(proxyLabel(), "");
    const struct
    {
        int64_t ms;
        const char* shown;
    } timeouts[] = {{5000, "5 seconds"}, {2500, "2.5 seconds"}, {1, "0.001 seconds"}};
    for (const auto& t : timeouts) {
        Page()->ShowCheckedExchange("a&b:***@10.0.0.1, port 3128", t.ms, "", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK");
        EXPECT_EQ(TimeoutLabel(), t.shown);
        EXPECT_EQ(proxyLabel(), "Checked through a&b:***@10.0.0.1, port 3128");
        EXPECT_EQ(BoxBytes(ID_SEND_TEXT), "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), "HTTP/1.1 200 OK");
    }
    Page()->SetSendText("POST / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(TimeoutLabel(), "80 seconds");
    EXPECT_EQ(proxyLabel(), "");
}

TEST_F(TransferPageTest, TextsAreShownWithoutLosingBytes)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"plain", "HTTP/1.1 200 OK\nServer: x\n\nbody"},
        {"empty", ""},
        {"Latin-1 letters", "Gr\xFC\xDF" "e, caf\xE9\n\xA0\xFF end"},
        {"UTF-8", "\xC3\xA4\xE2\x82\xAC"},
        {"cut inside a character", "abc\xE2\x82"},
        {"stray continuation bytes", "\x80\x81 and more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page()->SetResponseText(c.bytes.c_str());
        Page()->SetSendText(c.bytes.c_str());
        EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), c.bytes);
        EXPECT_EQ(BoxBytes(ID_SEND_TEXT), c.bytes);
    }
}

// Regression: a reply holding bytes that the toolkit's UTF-8 reader took for
// characters beyond Unicode left the reply box empty. Each reply comes over a real
// socket and must be shown byte for byte.
TEST_F(TransferPageTest, ReplyWithBytesThatAreNotUnicodeIsShownInFull)
{
    const std::string head = "HTTP/1.0 200 OK\r\n\r\nok";
    std::string binary;
    std::mt19937 random(2980);
    for (int i = 0; i < 2980; ++i)
        binary += static_cast<char>(1 + random() % 255);
    struct Case
    {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"lead byte F5", "\xF5\xB0\xB1\xB2"},
        {"surrogate", "\xED\xA0\x80 and \xED\xBF\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"five- and six-byte forms", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80"},
        {"FE and FF", "\xFE\xBE\xBE\xBE\xBE\xBE\xBE\xFF"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF"},
        {"byte stand-ins as UTF-8", "\xF4\x80\x80\x82\xF4\x80\x82\x80"},
        {"random binary", binary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = (head + c.bytes).substr(0, 3000);
        dkLoopbackPeer peer({reply});
        ConnectTo(peer.Address());

        wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(wxString::Format(" %d bytes recieved !", int(reply.size()))));

        EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), reply);
    }
}

TEST_F(TransferPageTest, ClearTextsEmptiesBothBoxes)
{
    Page()->SetSendText("request");
    Page()->SetResponseText("reply");
    Page()->ShowTimeout(9);

    Page()->ClearTexts();

    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), "");
    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), "");
    EXPECT_EQ(TimeoutLabel(), "9 seconds");
}

TEST_F(TransferPageTest, ReplyCutInsideACharacterAtTheLimitIsShownWhole)
{
    // Latin-1 at the start, then a euro sign whose last byte is the 3001st.
    std::string reply = "HTTP/1.0 200 OK\n\nna\xEFve \xE9t\xE9\n";
    reply += std::string(2998 - reply.size(), 'y');
    reply += "\xE2\x82\xAC and the rest that is never read";
    reply += std::string(1500, 'z');
    dkLoopbackPeer peer({reply});
    ConnectTo(peer.Address());

    wxTEST_DIALOG(Click(ID_SEND), dkExpectMessage(" 3000 bytes recieved !"));

    EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), reply.substr(0, 3000));
}
