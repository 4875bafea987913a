// The request's method, header lines and line ends as the user sets them with the
// mouse and the keyboard: what Send then writes (read back from the Transfer page and
// from a loopback peer that records it), what it refuses, "Send as written" after
// the user edited the Send-text box, and the settings file that keeps the choices.
// Runs serially, since it injects real input.
#include "exchange/frame_fixture.h"

#include "base/safe_file.h"
#include "request/soap_page_ui.h"
#include "support/loopback_peer.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/uiaction.h>

namespace {

const std::string REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const wxString RECEIVED = wxString::Format(" %d bytes recieved !", int(REPLY.size()));

// The lines the form request carries besides its request line, Host, Content-Type
// and Content-Length, in order.
const char* const ACCEPT_LINES = "Accept: text/text, text/html, text/xml|Accept-Language: de, en|Accept-Charset: utf-8";

// The lines of text, "|" between them, each ended as given.
std::string Joined(const std::string& lines, const std::string& end)
{
    std::string text;
    size_t begin = 0;
    for (size_t bar = lines.find('|'); ; bar = lines.find('|', begin)) {
        text += lines.substr(begin, bar - begin) + end;
        if (bar == std::string::npos)
            return text;
        begin = bar + 1;
    }
}

class RequestChoicesInputTest : public MainFrameTest
{
protected:
    RequestChoicesInputTest()
    {
        m_frame->Raise();
        EXPECT_TRUE(dkWaitUntil([this] { return Panel()->IsShownOnScreen(); }));
        dkRunEventLoopFor(200);
    }

    wxComboBox* Method() { return dynamic_cast<wxComboBox*>(PanelWindow(ID_HTTP_METHOD)); }
    dkSoaWin* SoapPage() { return Panel()->GetSoapPage(); }
    wxTextCtrl* HeaderBox() { return dynamic_cast<wxTextCtrl*>(SoapPage()->FindWindow(ID_HEADER_LINES)); }
    wxCheckBox* CrLfBox() { return dynamic_cast<wxCheckBox*>(SoapPage()->FindWindow(ID_CRLF)); }

    void ShowPage(wxWindow* page)
    {
        wxNotebook* notebook = Panel()->GetNotebook();
        notebook->SetSelection(static_cast<size_t>(notebook->FindPage(page)));
        EXPECT_TRUE(dkWaitUntil([page] { return page->IsShownOnScreen(); }));
        dkRunEventLoopFor(100);
    }

    static void ClickAt(wxWindow* window, const wxPoint& at)
    {
        wxUIActionSimulator mouse;
        mouse.MouseMove(window->GetScreenPosition() + at);
        dkRunEventLoopFor(50);
        mouse.MouseClick();
        dkRunEventLoopFor(50);
    }
    // Clicks into a box, selects what it holds and types the lines over it, Return
    // between them; true once the box holds them.
    static bool TypeOver(wxWindow* box, wxTextEntry* entry, const std::vector<wxString>& lines)
    {
        ClickAt(box, wxPoint(10, std::min(box->GetSize().y / 2, 12)));
        if (!dkWaitUntil([box] { return box->HasFocus() || box->IsDescendant(wxWindow::FindFocus()); }, 2000))
            return false;
        entry->SelectAll();
        wxUIActionSimulator keys;
        keys.Char(WXK_DELETE);
        wxString all;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                keys.Char(WXK_RETURN);
                all += "\n";
            }
            keys.Text(lines[i].utf8_str());
            all += lines[i];
        }
        return dkWaitUntil([&] { return entry->GetValue() == all; }, 5000);
    }
    // Types the method over the method box, and the header lines over the SOAP page's
    // box, and sets the line ends with a click where they differ.
    void Choose(const wxString& method, const std::vector<wxString>& headers, bool crlf)
    {
        ASSERT_TRUE(TypeOver(Method(), Method(), {method})) << Method()->GetValue();
        ShowPage(SoapPage());
        ASSERT_TRUE(TypeOver(HeaderBox(), HeaderBox(), headers)) << HeaderBox()->GetValue();
        if (CrLfBox()->GetValue() != crlf)
            ClickAt(CrLfBox(), wxPoint(8, CrLfBox()->GetSize().y / 2));
        ASSERT_TRUE(dkWaitUntil([&] { return CrLfBox()->GetValue() == crlf; }, 2000));
    }

    // A click on a button, and the message box that ends what it started: its text.
    wxString ClickForMessage(wxWindow* button)
    {
        dkMessageRecorder messages;
        ClickAt(button, wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
        dkWaitUntil([&] { return !messages.m_messages.empty() && !Panel()->IsExchanging(); }, 20000);
        return messages.m_messages.empty() ? wxString("(no message)") : messages.m_messages.front();
    }

    wxWindow* SendAsWritten() { return TransferPage()->FindWindow(ID_SEND_AS_WRITTEN); }

    // The bytes of the n-th request the peer received (from 0), waited for; a connect
    // that the next Send did not use leaves an empty one, which does not count.
    static std::string Written(dkLoopbackPeer& peer, size_t n, int timeoutMs = 8000)
    {
        std::vector<std::string> written;
        dkWaitUntil(
            [&] {
                written.clear();
                for (const std::string& request : peer.Requests())
                    if (!request.empty())
                        written.push_back(request);
                return written.size() > n;
            },
            timeoutMs);
        return written.size() > n ? written[n] : std::string("(not received)");
    }
};

} // namespace

// The Transfer page shows the request as the peer received it.
TEST_F(RequestChoicesInputTest, TheMethodAndHeaderLinesTypedChangeWhatSendWrites)
{
    const struct
    {
        const char* what;
        wxString host;
        wxString method;
        std::vector<wxString> headers;
        bool crlf;
        std::string written;
    } cases[] = {
        {"GET with a header line that replaces one and one added, CR LF", "localhost", "GET",
         {"User-Agent: probe/1", "X-Api-Key: k1"}, true,
         Joined(std::string("GET http://localhost/log/zqpost.pl HTTP/1.1|") + ACCEPT_LINES +
                    "|User-Agent: probe/1|Host: localhost|Proxy-Connection: Keep-Alive|Keep-Alive: 300|X-Api-Key: k1|",
                "\r\n")},
        {"a token of the user's own carries the body; a name alone leaves its line out", "localhost", "PROPPATCH",
         {"Accept-Language:", "accept-charset: latin1"}, false,
         "PROPPATCH http://localhost/log/zqpost.pl HTTP/1.1\n"
         "Content-Type: application/x-www-form-urlencoded\n"
         "Accept: text/text, text/html, text/xml\n"
         "accept-charset: latin1\n"
         "User-Agent: Mozilla/4.0\n"
         "Host: localhost\n"
         "Content-Length: 22\n"
         "Proxy-Connection: Keep-Alive\n"
         "Keep-Alive: 300\n\n"
         "Nr=12345&Daten=QWERTZU\n\n"},
        {"http:// in the Host field is not written; blanks around the method are not meant",
         "http://127.0.0.1:8080", " HEAD ", {}, false,
         Joined(std::string("HEAD http://127.0.0.1:8080/log/zqpost.pl HTTP/1.1|") + ACCEPT_LINES +
                    "|User-Agent: Mozilla/4.0|Host: 127.0.0.1:8080|Proxy-Connection: Keep-Alive|Keep-Alive: 300|",
                "\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dkLoopbackPeer peer({REPLY});
        ConnectTo(peer.Address());
        ASSERT_TRUE(TypeOver(Field(ID_HOST), Field(ID_HOST), {c.host}));
        Choose(c.method, c.headers, c.crlf);

        EXPECT_EQ(ClickForMessage(PanelWindow(ID_SEND)), RECEIVED);
        EXPECT_EQ(Written(peer, 0), c.written);
        EXPECT_EQ(BoxBytes(ID_SEND_TEXT), c.written);
    }
}

// Nothing reaches the peer; the message says what is wrong and where.
TEST_F(RequestChoicesInputTest, SendRefusesAMethodHeaderLineOrHostItCannotWriteAndSaysWhy)
{
    const struct
    {
        const char* what;
        wxString method;
        std::vector<wxString> headers;
        wxString host;
        wxString message;
    } cases[] = {
        {"a blank in the method", "GE T", {}, "localhost",
         "The HTTP method \"GE T\" is not a token: only letters, digits and !#$%&'*+-.^_`|~ may be in it."},
        {"a header line without a colon", "GET", {"User-Agent: probe/1", "X-Api-Key k1"}, "localhost",
         "Header line 2 cannot be sent: the header line \"X-Api-Key k1\" has no ':' between name and value."},
        {"a path in the Host field", "GET", {}, "http://localhost:8080/index.html",
         "The Host field holds a path or query: it belongs in the Request field."},
    };
    dkLoopbackPeer peer({REPLY});
    ConnectTo(peer.Address());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TypeOver(Field(ID_HOST), Field(ID_HOST), {c.host}));
        Choose(c.method, c.headers, false);
        EXPECT_EQ(ClickForMessage(PanelWindow(ID_SEND)), c.message);
    }
    EXPECT_EQ(Written(peer, 0, 300), "(not received)");
}

// The box's bytes as they stand after the user's edit, CRs of the CR LF line ends and
// bytes that are not UTF-8 among them, go out as the whole request; the box then
// shows what was sent.
TEST_F(RequestChoicesInputTest, SendAsWrittenSendsTheEditedBytesExactly)
{
    dkLoopbackPeer peer({REPLY});
    ConnectTo(peer.Address());
    Field(ID_REQUEST)->SetValue(dkBytesToText("log/\xFF\xFE-p"));
    Choose("GET", {"X-Api-Key: k1"}, true);
    ASSERT_EQ(ClickForMessage(PanelWindow(ID_SEND)), RECEIVED);
    const std::string sent = Written(peer, 0);
    ASSERT_EQ(sent.substr(0, sent.find("\r\n") + 2), "GET http://localhost/log/\xFF\xFE-p HTTP/1.1\r\n");

    // After the request line, the user writes a line of their own.
    ShowPage(TransferPage());
    wxTextCtrl* box = TransferBox(ID_SEND_TEXT);
    ClickAt(box, wxPoint(10, 5));
    ASSERT_TRUE(dkWaitUntil([box] { return box->HasFocus(); }, 2000));
    wxUIActionSimulator keys;
    keys.Char(WXK_HOME, wxMOD_CONTROL);
    keys.Char(WXK_DOWN);
    keys.Text("X-Edited: yes");
    keys.Char(WXK_RETURN);
    const std::string edited = sent.substr(0, sent.find("\r\n") + 2) + "X-Edited: yes\n" + sent.substr(sent.find("\r\n") + 2);
    ASSERT_TRUE(dkWaitUntil([&] { return BoxBytes(ID_SEND_TEXT) == edited; }, 5000)) << BoxBytes(ID_SEND_TEXT);

    EXPECT_EQ(ClickForMessage(SendAsWritten()), RECEIVED);
    EXPECT_EQ(Written(peer, 1), edited);
    EXPECT_EQ(BoxBytes(ID_SEND_TEXT), edited);
}

TEST_F(RequestChoicesInputTest, SendAsWrittenRefusesAnEmptyBoxAndSendsNothing)
{
    dkLoopbackPeer peer({REPLY});
    ConnectTo(peer.Address());
    ShowPage(TransferPage());
    ASSERT_TRUE(TransferBox(ID_SEND_TEXT)->IsEmpty());
    EXPECT_EQ(ClickForMessage(SendAsWritten()), "The Send-text box is empty: write the request to send there.");
    EXPECT_EQ(Written(peer, 0, 300), "(not received)");
}

// Saved, changed and loaded again: the boxes hold the choices and Send writes them.
// A file of the six lines alone gives the defaults back.
TEST_F(RequestChoicesInputTest, TheSettingsFileKeepsTheChoicesThroughARoundTrip)
{
    dkLoopbackPeer peer({REPLY});
    ConnectTo(peer.Address());
    Choose("DELETE", {"X-A: 1", "X-B: a:b"}, true);
    const wxString path = m_workDir.File("choices.txt");
    wxCommandEvent save(wxEVT_MENU, ID_SAVE_SETTINGS);
    save.SetEventObject(m_frame.get());
    wxTEST_DIALOG(m_frame->ProcessWindowEvent(save), dkExpectFile(path));
    std::string bytes;
    ASSERT_TRUE(dkReadFileBytes(path, &bytes));
    EXPECT_EQ(bytes, "Method:PROXY\r\nConnection:" + peer.Address() +
                         "\r\nHost:localhost\r\nRequest:log/zqpost.pl\r\nSOAP-action:\r\nData-file:\r\n"
                         "HTTP-method:DELETE\r\nHeader-line:X-A: 1\r\nHeader-line:X-B: a:b\r\nLine-ends:CRLF\r\n");

    Choose("POST", {}, false);
    const auto load = [this](const wxString& file) {
        wxCommandEvent event(wxEVT_MENU, ID_LOAD_SETTINGS);
        event.SetEventObject(m_frame.get());
        wxTEST_DIALOG(m_frame->ProcessWindowEvent(event), dkExpectFile(file));
        WaitForExchange();
    };
    load(path);
    EXPECT_EQ(Method()->GetValue(), "DELETE");
    EXPECT_EQ(HeaderBox()->GetValue(), "X-A: 1\nX-B: a:b");
    EXPECT_TRUE(CrLfBox()->GetValue());
    ASSERT_TRUE(Panel()->IsConnected());
    EXPECT_EQ(ClickForMessage(PanelWindow(ID_SEND)), RECEIVED);
    EXPECT_EQ(Written(peer, 0),
              Joined(std::string("DELETE http://localhost/log/zqpost.pl HTTP/1.1|") + ACCEPT_LINES +
                         "|User-Agent: Mozilla/4.0|Host: localhost|Proxy-Connection: Keep-Alive|Keep-Alive: 300"
                         "|X-A: 1|X-B: a:b|",
                     "\r\n"));

    const wxString older = m_workDir.File("older.txt");
    ASSERT_TRUE(dkWriteFileAtomically(older, "Method:PROXY\r\nConnection:" + peer.Address() +
                                                 "\r\nHost:localhost\r\nRequest:log/zqpost.pl\r\n"
                                                 "SOAP-action:\r\nData-file:\r\n"));
    load(older);
    EXPECT_EQ(Method()->GetValue(), "POST");
    EXPECT_EQ(HeaderBox()->GetValue(), "");
    EXPECT_FALSE(CrLfBox()->GetValue());
}
