// What the Transfer page lets the user read after a Send clicked with the mouse, at
// the window's start size and on a full 1280 x 1024 screen: each line of a box as
// the text control places it, inside the box or wholly out of view, never cut at
// its edge; the tunnel box only for a Send that went through a tunnel; the sash
// between the request and the reply. Peers on 127.0.0.1. Runs serially, since it
// injects real input.
#include "exchange/frame_fixture.h"

#include "support/connect_peer.h"
#include "support/loopback_peer.h"
#include "support/test_pki.h"
#include "support/tls_peer.h"

#include <wx/splitter.h>
#include <wx/uiaction.h>

#include <memory>

namespace {

const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
const wxString RECEIVED = wxString::Format(" %d bytes recieved !", int(REPLY.size()));
const wxSize START_SIZE(710, 500);
const wxSize FULL_SCREEN(1280, 1024);

// Where one line of a box's text lies, in pixels from the top of the box's view.
struct LineExtent
{
    int line;
    int top;
    int bottom;
    int right;
};

class TransferLayoutInputTest : public MainFrameTest
{
protected:
    static void SetUpTestSuite() { s_pki = std::make_unique<dkTestPki>(); }
    static void TearDownTestSuite() { s_pki.reset(); }

    void UseSize(const wxSize& size)
    {
        m_frame->SetSize(size);
        m_frame->Raise();
        ASSERT_TRUE(dkWaitUntil([&] { return m_frame->GetSize() == size && Panel()->IsShownOnScreen(); }));
        dkRunEventLoopFor(200);
    }

    // Send pressed with the mouse; waits until the reply is on the Transfer page.
    void ClickSend()
    {
        dynamic_cast<dkAuWin*>(TransferPage())->ClearTexts();
        wxWindow* send = PanelWindow(ID_SEND);
        wxUIActionSimulator mouse;
        mouse.MouseMove(send->GetScreenPosition() + send->GetSize() / 2);
        dkRunEventLoopFor(50);
        mouse.MouseClick();
        EXPECT_TRUE(dkWaitUntil(
            [&] { return !Panel()->IsExchanging() && !TransferBox(ID_RESPONSE_TEXT)->IsEmpty(); }, 20000));
        EXPECT_TRUE(dkWaitUntil([&] { return TransferPage()->IsShownOnScreen(); }, 2000));
        // The page lays itself out for its new texts.
        dkRunEventLoopFor(300);
    }

    // Each line of a box's text (not the empty one after a final line end) as the
    // control places it: from the top of its first shown line to the bottom of its
    // last, wrapped lines included.
    static std::vector<LineExtent> Lines(wxTextCtrl* box)
    {
        std::vector<LineExtent> lines;
        const int count = box->GetNumberOfLines();
        const int height = LineHeight(box);
        for (int line = 0; line < count; ++line) {
            const long length = box->GetLineLength(line);
            if (line == count - 1 && length == 0)
                break;
            const long start = box->XYToPosition(0, line);
            const wxPoint first = box->PositionToCoords(start);
            const wxPoint last = box->PositionToCoords(start + length);
            lines.push_back({line, first.y, last.y + height, last.x});
        }
        return lines;
    }
    // The height of one shown line: the least distance from one line to the next, as
    // the control lays them out (a wrapped line is further from the next).
    static int LineHeight(wxTextCtrl* box)
    {
        int height = 0;
        for (int line = 1; line < box->GetNumberOfLines(); ++line) {
            const int step = box->PositionToCoords(box->XYToPosition(0, line)).y -
                             box->PositionToCoords(box->XYToPosition(0, line - 1)).y;
            if (step > 0 && (height == 0 || step < height))
                height = step;
        }
        return height > 0 ? height : box->GetCharHeight();
    }
    static bool Inside(const LineExtent& extent, wxTextCtrl* box)
    {
        const wxSize view = box->GetClientSize();
        return extent.top >= 0 && extent.bottom <= view.y && extent.right <= view.x;
    }
    static bool OutOfView(const LineExtent& extent, wxTextCtrl* box)
    {
        return extent.bottom <= 0 || extent.top >= box->GetClientSize().y;
    }
    // The lines that show only in part at the box's upper or lower edge.
    static std::vector<int> CutLines(wxTextCtrl* box)
    {
        std::vector<int> cut;
        for (const LineExtent& extent : Lines(box))
            if (!Inside(extent, box) && !OutOfView(extent, box))
                cut.push_back(extent.line);
        return cut;
    }
    static std::vector<int> LinesNotInside(wxTextCtrl* box)
    {
        std::vector<int> outside;
        for (const LineExtent& extent : Lines(box))
            if (!Inside(extent, box))
                outside.push_back(extent.line);
        return outside;
    }
    // "line 3: 51-68 to x 240" for each line, and the box's view, for a failure's message.
    static std::string Described(wxTextCtrl* box)
    {
        std::string text = "view " + std::to_string(box->GetClientSize().x) + " x " +
                           std::to_string(box->GetClientSize().y) + ";";
        for (const LineExtent& e : Lines(box))
            text += " line " + std::to_string(e.line) + ": " + std::to_string(e.top) + "-" +
                    std::to_string(e.bottom) + " to x " + std::to_string(e.right) + ";";
        return text;
    }
    // The box lies on the page, wholly: what the page does not show of it is cut too.
    void ExpectOnThePage(wxTextCtrl* box)
    {
        const wxRect page = TransferPage()->GetScreenRect();
        const wxRect shown = box->GetScreenRect();
        EXPECT_TRUE(page.Contains(shown)) << "box " << box->GetId() << " at y " << shown.y << " height "
                                          << shown.height << " on a page from y " << page.y << " height "
                                          << page.height;
    }
    // The tunnel box takes no room: the request's heading is at the top of the page.
    void ExpectNoTunnelBox()
    {
        EXPECT_FALSE(TransferBox(ID_TUNNEL_TEXT)->IsShown());
        const int below = TransferPage()->FindWindow(ID_TIMEOUT_LABEL)->GetScreenPosition().y -
                          TransferPage()->GetScreenPosition().y;
        EXPECT_LE(below, 5) << "the empty tunnel box takes room above the request";
    }
    // Every line of the box lies inside it, and the box on the page.
    void ExpectReadable(wxTextCtrl* box)
    {
        ExpectOnThePage(box);
        EXPECT_EQ(LinesNotInside(box), std::vector<int>{}) << Described(box);
    }

    static std::unique_ptr<dkTestPki> s_pki;
};
std::unique_ptr<dkTestPki> TransferLayoutInputTest::s_pki;

} // namespace

// The request as sent is readable in full, line by line, with no tunnel box above
// it; a request longer than the box shows whole lines and leaves the reply its own.
TEST_F(TransferLayoutInputTest, APlainSendShowsTheWholeRequest)
{
    std::string longBody;
    for (int i = 0; i < 60; ++i)
        longBody += "Zeile=" + std::to_string(i) + "\n";
    const struct
    {
        const char* what;
        wxSize size;
        std::string host;
        std::string body;
        size_t lines;
        bool fitsWhole;
    } cases[] = {
        {"the form request at the start size", START_SIZE, "127.0.0.1:8080", DEFAULT_DATA_TEXT, 13, true},
        {"the form request on a full screen", FULL_SCREEN, "127.0.0.1:8080", DEFAULT_DATA_TEXT, 13, true},
        {"a request line and a Host line that wrap, and a body of six lines, on a full screen", FULL_SCREEN,
         std::string(150, 'p') + "." + std::string(60, 'q') + ":8080", "a=1\nb=2\nc=3\nd=4\ne=5\nf=6", 18, true},
        {"a request of 73 lines at the start size", START_SIZE, "127.0.0.1:8080", longBody, 73, false},
        {"a request of 73 lines on a full screen", FULL_SCREEN, "127.0.0.1:8080", longBody, 73, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseSize(c.size);
        dkLoopbackPeer peer({REPLY});
        ConnectTo(peer.Address());
        Field(ID_HOST)->SetValue(c.host);
        Field(ID_DATA)->SetValue(c.body);

        wxTEST_DIALOG(ClickSend(), dkExpectMessage(RECEIVED));

        ASSERT_TRUE(peer.WaitForRequests(1, 2000));
        wxTextCtrl* request = TransferBox(ID_SEND_TEXT);
        EXPECT_EQ(BoxBytes(ID_SEND_TEXT), peer.Requests()[0]);
        EXPECT_EQ(Lines(request).size(), c.lines);
        EXPECT_EQ(BoxBytes(ID_RESPONSE_TEXT), REPLY);
        ExpectNoTunnelBox();
        if (c.fitsWhole) {
            ExpectReadable(request);
            // As many lines as the request holds, and no more.
            EXPECT_EQ(request->GetClientSize().y, Lines(request).back().bottom) << Described(request);
        } else {
            ExpectOnThePage(request);
            EXPECT_EQ(CutLines(request), std::vector<int>{}) << Described(request);
            EXPECT_GE(request->GetClientSize().y, TransferPage()->GetClientSize().y / 2 - LineHeight(request));
        }
        wxTextCtrl* reply = TransferBox(ID_RESPONSE_TEXT);
        ExpectOnThePage(reply);
        EXPECT_EQ(CutLines(reply), std::vector<int>{}) << Described(reply);
        EXPECT_GE(reply->GetClientSize().y, 3 * LineHeight(reply));
    }
}

// After an HTTPS Send the tunnel box holds the tunnel and the handshake in whole
// lines, up to a third of the page; what does not fit is a scroll away, and each
// line the cursor goes to lies inside the box. A plain Send afterwards takes the
// box away.
TEST_F(TransferLayoutInputTest, AnHttpsSendShowsEveryTunnelLineInsideItsBox)
{
    Panel()->TrustCaFile(s_pki->CaFile());
    for (const wxSize& size : {START_SIZE, FULL_SCREEN}) {
        SCOPED_TRACE(size.x);
        UseSize(size);
        dkTlsPeerScript script;
        script.certificate = s_pki->Good();
        script.reply = REPLY;
        dkTlsPeer origin(script);
        dkConnectPeer proxy;
        ConnectTo(proxy.Address());
        Field(ID_HOST)->SetValue("https://localhost:" + std::to_string(origin.Port()));
        Field(ID_DATA)->SetValue(DEFAULT_DATA_TEXT);

        wxTEST_DIALOG(ClickSend(), dkExpectMessage(RECEIVED));

        wxTextCtrl* tunnel = TransferBox(ID_TUNNEL_TEXT);
        ASSERT_TRUE(tunnel->IsShown());
        EXPECT_NE(BoxBytes(ID_TUNNEL_TEXT).find("Certificate verification: ok\n"), std::string::npos);
        ExpectOnThePage(tunnel);
        EXPECT_LE(tunnel->GetSize().y, TransferPage()->GetClientSize().y / 3);
        const std::vector<LineExtent> lines = Lines(tunnel);
        ASSERT_GE(lines.size(), 10u);
        EXPECT_EQ(CutLines(tunnel), std::vector<int>{}) << Described(tunnel);
        if (size == FULL_SCREEN) {
            EXPECT_EQ(LinesNotInside(tunnel), std::vector<int>{}) << Described(tunnel);
        }
        // The cursor taken down the box with the arrow key, one line at a time: each
        // line it reaches lies inside the box.
        wxUIActionSimulator input;
        input.MouseMove(tunnel->GetScreenPosition() + wxPoint(tunnel->GetSize().x / 2, LineHeight(tunnel) / 2));
        dkRunEventLoopFor(50);
        input.MouseClick();
        ASSERT_TRUE(dkWaitUntil([&] { return tunnel->HasFocus(); }, 2000));
        const auto cursorLine = [&] {
            long x = 0, y = -1;
            tunnel->PositionToXY(tunnel->GetInsertionPoint(), &x, &y);
            return static_cast<int>(y);
        };
        ASSERT_EQ(cursorLine(), 0);
        for (const LineExtent& line : lines) {
            if (line.line > 0)
                input.Char(WXK_DOWN);
            EXPECT_TRUE(dkWaitUntil([&] { return cursorLine() == line.line; }, 2000)) << line.line;
            EXPECT_TRUE(dkWaitUntil([&] { return Inside(Lines(tunnel)[line.line], tunnel); }, 2000))
                << "line " << line.line << ": " << Described(tunnel);
        }
        // The request shares the rest of the page with the reply.
        EXPECT_EQ(CutLines(TransferBox(ID_SEND_TEXT)), std::vector<int>{}) << Described(TransferBox(ID_SEND_TEXT));
        if (size == FULL_SCREEN)
            ExpectReadable(TransferBox(ID_SEND_TEXT));

        dkLoopbackPeer plain({REPLY});
        ConnectTo(plain.Address());
        Field(ID_HOST)->SetValue("127.0.0.1:8080");
        wxTEST_DIALOG(ClickSend(), dkExpectMessage(RECEIVED));
        ExpectNoTunnelBox();
        ExpectReadable(TransferBox(ID_SEND_TEXT));
    }
}

// The sash dragged with the mouse stops at whole lines of the request and stays
// where the user left it, also when the window grows, until the next request.
TEST_F(TransferLayoutInputTest, TheSashBetweenRequestAndReplyStopsAtWholeLines)
{
    UseSize(START_SIZE);
    dkLoopbackPeer peer({REPLY});
    ConnectTo(peer.Address());
    Field(ID_HOST)->SetValue("127.0.0.1:8080");
    wxTEST_DIALOG(ClickSend(), dkExpectMessage(RECEIVED));
    wxTextCtrl* request = TransferBox(ID_SEND_TEXT);
    wxTextCtrl* reply = TransferBox(ID_RESPONSE_TEXT);
    const int line = LineHeight(request);
    const int fitted = request->GetClientSize().y;
    ASSERT_EQ(LinesNotInside(request), std::vector<int>{});

    auto* splitter = dynamic_cast<wxSplitterWindow*>(request->GetParent());
    ASSERT_NE(splitter, nullptr);
    const wxPoint sash = splitter->ClientToScreen(
        wxPoint(splitter->GetClientSize().x / 2, splitter->GetSashPosition() + splitter->GetSashSize() / 2));
    wxUIActionSimulator mouse;
    mouse.MouseMove(sash);
    dkRunEventLoopFor(50);
    mouse.MouseDown();
    // Up by four and a half lines, in steps, as a hand drags.
    for (int step = 1; step <= 9; ++step) {
        mouse.MouseMove(sash - wxPoint(0, step * line / 2));
        dkRunEventLoopFor(20);
    }
    mouse.MouseUp();
    ASSERT_TRUE(dkWaitUntil([&] { return request->GetClientSize().y < fitted; }, 2000));
    dkRunEventLoopFor(200);
    const int dragged = request->GetClientSize().y;
    EXPECT_EQ(dragged % line, 0) << dragged;
    EXPECT_LE(fitted - dragged, 5 * line);
    EXPECT_GE(fitted - dragged, 4 * line);
    EXPECT_EQ(CutLines(request), std::vector<int>{}) << Described(request);
    EXPECT_EQ(CutLines(reply), std::vector<int>{}) << Described(reply);

    UseSize(FULL_SCREEN);
    EXPECT_EQ(request->GetClientSize().y, dragged);
    EXPECT_EQ(CutLines(reply), std::vector<int>{}) << Described(reply);

    ConnectTo(peer.Address());
    wxTEST_DIALOG(ClickSend(), dkExpectMessage(RECEIVED));
    ExpectReadable(request);
    EXPECT_EQ(request->GetClientSize().y, fitted);
}
