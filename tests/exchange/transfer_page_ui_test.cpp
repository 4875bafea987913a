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

// The request box is fitted to the lines of the text it was just given, counted on
// that text: the count is the one the box itself gives for the same text, whatever
// ends its lines, however they wrap, and when a line is too long to measure.
TEST_F(TransferPageTest, TheLinesOfAGivenTextAreTheLinesTheBoxHolds)
{
    Page()->SetSendText("");
    wxTextCtrl* box = TransferBox(ID_SEND_TEXT);
    const int widest = box->GetTextExtent("W").x;
    std::string line19999;
    while (line19999.size() < 19999)
        line19999 += line19999.size() % 10 == 9 ? ' ' : 'x';
    const char* texts[] = {
        "",
        "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\nbody",
        "a\nb\rc\r\n\r\nd\n\re",
        "\r\n",
        "\n\n\n",
        "\r\r",
        "a\xe2\x80\xa9" "b\xe2\x80\xa8" "c\xe2\x80\xa9",
        "\xff\xfe line of bytes that are not UTF-8\r\n\xc3\xa4\xc3\xb6\xc3\xbc",
        "a long line of words that wraps in a narrow box and goes on and on and on beyond its right edge\n"
        "averylongwordwithoutblanksthatisbrokenbetweencharactersinanarrowbox\nshort",
    };
    std::vector<std::string> cases(std::begin(texts), std::end(texts));
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "Zeile=" + std::to_string(i) + "\r\n";
    cases.push_back(many);
    // A line of 20,000 characters, the longest that is measured; its line end
    // counts one character more in the box's length for a "\r\n". It has blanks, as
    // a box wraps a blank-less line of that length very slowly; it is taken at one
    // width, for two lines.
    const std::string longLines[] = {line19999 + "y\nz", line19999 + "y\r\nz", line19999 + "yy\nz",
                                     "a\n" + line19999 + "yy"};
    struct Fit
    {
        std::string bytes;
        std::vector<int> widths;
        std::vector<int> mosts;
    };
    std::vector<Fit> fits;
    for (const std::string& bytes : cases)
        fits.push_back({bytes, {0, 150, 700}, {1, 3, 30}});
    for (const std::string& bytes : longLines)
        fits.push_back({bytes, {0, 700}, {2}});
    for (const auto& [bytes, widths, mosts] : fits) {
        const wxString text = dkBytesToText(bytes);
        box->SetValue(text);
        for (int width : widths) {
            for (int most : mosts) {
                SCOPED_TRACE(testing::Message() << '"' << bytes.substr(0, 60) << "\", " << bytes.size()
                                                << " bytes, width " << width << ", most " << most);
                EXPECT_EQ(dkAuWin::ShownLines(box, text, width, widest, most),
                          dkAuWin::ShownLines(box, width, widest, most));
            }
        }
    }
}
