#pragma once

#include "base/lazy_page_ui.h"

#include <cstdint>
#include <string>
#include <vector>

class dkPanel;
class wxSplitterWindow;
class wxStaticText;
class wxTextCtrl;

enum {
    ID_SEND_TEXT = 199,
    ID_RESPONSE_TEXT = 200,
    ID_TIMEOUT_LABEL = 201,
    ID_TUNNEL_TEXT = 202,
    ID_TRANSFER_PROXY = 203,
    ID_SEND_AS_WRITTEN = 204,
};

// The "Transfer" page: for an https:// Send the tunnel and TLS it went through, then
// the request as written, the reply as read, and the time-out in use. Its controls
// are made when it is first shown or handed out (dkPanel::GetTransferPage).
//
// Each box is a whole number of lines high, so no line is cut at its lower edge. The
// tunnel box is there only when it has something to say, and then takes the lines it
// holds, up to a third of the page. A splitter stands between the request and the
// reply: the request gets the lines it holds, up to half the page and never fewer
// than the program's own form request needs, as long as the reply keeps a few lines;
// once the user has moved the sash, it stays where they put it until the next request.
//
// The request box can be edited: "Send as written" sends its bytes as they stand.
class dkAuWin : public dkLazyPage
{
public:
    dkAuWin(wxWindow* parent, dkPanel* owner);

    // A Send's request; a check's exchange shown before is forgotten, the Send's
    // time-out shown again.
    void SetSendText(const char* text);
    void SetResponseText(const char* text);
    // The CONNECT request, the proxy's answer and the TLS summary, as bytes; "" for plain HTTP.
    void SetTunnelText(const std::string& bytes);
    void ShowTimeout(uint16_t seconds);
    void ClearTexts();
    // One proxy's exchange in a check: the proxy as the results name it, the time-out
    // the check gave it, and the tunnel, request and reply bytes (each up to a NUL,
    // as after a Send).
    void ShowCheckedExchange(const wxString& proxy, int64_t timeoutMs, const std::string& tunnel,
                             const std::string& request, const std::string& reply);

    // "5 seconds", "2.5 seconds": a time-out as the label shows it.
    static wxString TimeoutText(int64_t milliseconds);

    // The lines the text takes at width pixels, wrapped as the box wraps it (at
    // blanks; a word wider than the box between characters); counting stops at most.
    // The empty line after a final line end is not counted. widestAscii: the width of
    // the box font's widest printable ASCII character. Either the text the box holds,
    // read back from it, or a text it was given, split into lines as the box splits
    // it; both give the same count.
    static int ShownLines(wxTextCtrl* box, int width, int widestAscii, int most);
    static int ShownLines(const wxTextCtrl* box, const wxString& text, int width, int widestAscii, int most);

private:
    void Build() override;
    // ShownLines once the lines' texts are known, each without its line end.
    static int LinesWhenWrapped(const wxTextCtrl* box, const std::vector<wxString>& texts, int width,
                                int widestAscii, int most);
    int LineHeight() const;
    // Shows or hides the tunnel box and gives it its height for the page's height;
    // true when either has changed.
    bool FitTunnelBox();
    // Moves the sash so that the request box holds the request's lines: those of
    // text when it is the text just put into the box, else those the box holds.
    void FitRequestBox(const wxString* text = nullptr);
    // The height the reply's pane needs besides its box's lines.
    int ReplyPaneFrame() const;
    // Gives the reply's box the whole lines its pane has room for.
    void FitReplyBox();
    void ShowProxy(const wxString& text);
    void ForgetCheck();

    dkPanel* m_Owner;
    wxTextCtrl* m_tunnelBox = nullptr;
    wxTextCtrl* m_sendBox = nullptr;
    wxTextCtrl* m_responseBox = nullptr;
    wxSplitterWindow* m_splitter = nullptr;
    wxWindow* m_replyPane = nullptr;
    wxStaticText* m_replyHeading = nullptr;
    // The fewest lines a box is given.
    int m_lineHeight = 1;
    int m_fewestLines = 3;
    int m_widestAscii = 1;
    // Whether the user has put the sash where it is since the last request.
    bool m_sashMovedByUser = false;
    // The time-out the last Send's connection was given, and whether the page shows
    // a check's exchange instead.
    uint16_t m_sendTimeout = 80;
    bool m_showingCheck = false;
};
