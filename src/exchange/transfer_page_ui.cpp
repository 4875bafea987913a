#include "exchange/transfer_page_ui.h"

#include "base/byte_text.h"
#include "base/defaults.h"
#include "exchange/panel_ui.h"
#include "wire/request_text.h"

#include <wx/button.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// The reply keeps this many lines when the request is long.
const int MIN_REPLY_LINES = 3;
// A line longer than this many characters is taken to fill the box on its own.
const int LONGEST_MEASURED_LINE = 20000;

// The lines of the request the program makes from its own settings: the request box
// holds all of them whenever the page has room for them beside the reply's lines.
int FormRequestLines()
{
    static const int lines = [] {
        const std::string text = dkComposeRequest(MODE_PROXY, DEFAULT_REQUEST_PATH, DEFAULT_SERVER_HOST,
                                                  DEFAULT_DATA_TEXT, DEFAULT_KEEP_ALIVE_MS, "");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }();
    return lines;
}

// The lines one line of text takes in box at width pixels, wrapped as the box wraps
// it: each shown line takes the longest run that fits and ends at a blank, or, for a
// word wider than the box, as many characters as fit. Counting stops at most.
int WrappedLines(const wxTextCtrl* box, const wxString& text, int width, int most)
{
    const auto fits = [&](size_t from, size_t to) {
        return box->GetTextExtent(text.substr(from, to - from)).x <= width;
    };
    int shown = 0;
    size_t from = 0;
    do {
        ++shown;
        // A run of more characters than the box has pixels never fits.
        if (text.length() - from <= static_cast<size_t>(width) && fits(from, text.length()))
            break;
        size_t to = from;
        for (size_t blank = text.find(' ', from); blank != wxString::npos && fits(from, blank);
             blank = text.find(' ', blank + 1))
            to = blank + 1;
        if (to == from) {
            size_t low = from + 1, high = text.length();
            while (low < high) {
                const size_t middle = (low + high + 1) / 2;
                if (fits(from, middle))
                    low = middle;
                else
                    high = middle - 1;
            }
            to = low;
        }
        from = to;
    } while (from < text.length() && shown < most);
    return shown;
}

// Whether c ends a line of a multi-line box: GTK's text view ends one at "\n", "\r",
// "\r\n" (one end) and U+2029, the paragraph separator.
bool IsLineEnd(wxUniChar c)
{
    return c == '\n' || c == '\r' || c == 0x2029;
}

// A box without a border: its text starts at its top edge and its lines fill it.
wxTextCtrl* TextBox(wxWindow* parent, wxWindowID id, long style)
{
    return new wxTextCtrl(parent, id, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxBORDER_NONE | style);
}

// A splitter that lets the page know when it has placed its panes for a new size.
class dkFittingSplitter : public wxSplitterWindow
{
public:
    dkFittingSplitter(wxWindow* parent, std::function<void()> fit)
        : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxSP_3DSASH | wxSP_LIVE_UPDATE | wxSP_NOBORDER),
          m_fit(std::move(fit))
    {
        Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            OnSize(event);
            m_fit();
        });
    }

private:
    std::function<void()> m_fit;
};

} // namespace

dkAuWin::dkAuWin(wxWindow* parent, dkPanel* owner) : dkLazyPage(parent, ID_TRANSFER_PAGE), m_Owner(owner)
{
    SetBackgroundColour(*wxCYAN);
}

void dkAuWin::Build()
{
    // It holds a tunnel's and a handshake's dozen lines and is hidden for plain HTTP.
    m_tunnelBox = TextBox(this, ID_TUNNEL_TEXT, wxTE_READONLY);
    m_tunnelBox->SetToolTip("Tunnel and TLS");
    m_tunnelBox->Hide();
    auto* sendHeading = new wxStaticText(this, wxID_ANY, "  Send-text:");
    auto* timeoutCaption = new wxStaticText(this, wxID_ANY, "Timeout:  ");
    auto* timeoutLabel = new wxStaticText(this, ID_TIMEOUT_LABEL, "80 seconds", wxDefaultPosition, wxDefaultSize,
                                          wxBORDER_SIMPLE | wxALIGN_CENTRE | wxST_NO_AUTORESIZE);
    timeoutLabel->SetBackgroundColour(wxColour(255, 255, 204));
    timeoutLabel->SetMinSize(wxSize(120, -1));

    m_splitter = new dkFittingSplitter(this, [this] { FitRequestBox(); });
    m_splitter->SetBackgroundColour(*wxCYAN);
    m_sendBox = TextBox(m_splitter, ID_SEND_TEXT, 0);
    m_replyPane = new wxPanel(m_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    m_replyPane->SetBackgroundColour(*wxCYAN);
    m_replyHeading = new wxStaticText(m_replyPane, wxID_ANY, "  Response-text:");
    m_replyHeading->Move(0, 5);
    m_responseBox = TextBox(m_replyPane, ID_RESPONSE_TEXT, 0);
    m_replyPane->Bind(wxEVT_SIZE, [this](wxSizeEvent&) { FitReplyBox(); });

    // GTK lays a box's vertical scroll bar along the box's whole height and complains
    // (a critical message) when the box is shorter than the bar's least length.
    wxScrollBar bar;
    bar.Hide();
    bar.Create(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    // The boxes keep the font they are made with: its line height and widest character
    // are measured once, not at every fit (the toolkit lays out a text to tell either).
    m_lineHeight = std::max(1, m_sendBox->GetCharHeight());
    m_fewestLines = std::max(1, (bar.GetBestSize().y + LineHeight() - 1) / LineHeight());
    for (char c = 0x20; c <= 0x7E; ++c)
        m_widestAscii = std::max(m_widestAscii, m_sendBox->GetTextExtent(wxString(c)).x);

    m_splitter->SetMinimumPaneSize(m_fewestLines * LineHeight());
    m_splitter->SplitHorizontally(m_sendBox, m_replyPane);
    // The sash the user drags stops at whole lines of the request, and leaves the
    // reply its box.
    m_splitter->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& event) {
        const int line = LineHeight();
        const int room = m_splitter->GetClientSize().y - m_splitter->GetSashSize() - ReplyPaneFrame();
        const int most = std::max(m_fewestLines, room / line - m_fewestLines);
        event.SetSashPosition(line * std::clamp((event.GetSashPosition() + line / 2) / line, m_fewestLines, most));
        m_sashMovedByUser = true;
    });

    // Empty after a Send; after a double click on a check's result, the proxy.
    auto* proxyLabel = new wxStaticText(this, ID_TRANSFER_PROXY, wxString());
    auto* sendAsWritten = new wxButton(this, ID_SEND_AS_WRITTEN, "Send as &written", wxDefaultPosition,
                                       wxDefaultSize, wxBU_EXACTFIT);
    sendAsWritten->SetToolTip("Send the Send-text box's bytes as they stand, edits and all, as the whole request");
    // The box's text goes back to the bytes it was made from, those that are not
    // UTF-8 among them.
    sendAsWritten->Bind(wxEVT_BUTTON,
                        [this](wxCommandEvent&) { m_Owner->SendAsWritten(dkTextToBytes(m_sendBox->GetValue())); });

    auto* heading = new wxBoxSizer(wxHORIZONTAL);
    heading->Add(sendHeading);
    heading->Add(115, -1);
    heading->Add(timeoutCaption);
    heading->Add(timeoutLabel);
    heading->Add(16, -1);
    heading->Add(proxyLabel, 1, wxALIGN_CENTRE_VERTICAL);
    heading->Add(sendAsWritten, 0, wxALIGN_CENTRE_VERTICAL);
    heading->Add(5, -1);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(5, 5);
    column->Add(m_tunnelBox, 0, wxEXPAND);
    column->Add(heading, 0, wxEXPAND);
    column->Add(2, 2);
    column->Add(m_splitter, 1, wxEXPAND);
    SetSizer(column, true);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        FitTunnelBox();
        event.Skip();
    });
}

int dkAuWin::LineHeight() const
{
    return m_lineHeight;
}

int dkAuWin::ShownLines(wxTextCtrl* box, int width, int widestAscii, int most)
{
    // The box's lines are read one by one: the whole text can be megabytes.
    int lines = box->GetNumberOfLines();
    // The empty line after the text's last line end shows nothing.
    if (box->GetLineLength(lines - 1) <= 0)
        --lines;
    lines = std::min(lines, most);
    if (lines <= 0 || width <= 0)
        return std::max(lines, 0);
    std::vector<wxString> texts;
    for (int line = 0; line < lines; ++line) {
        if (box->GetLineLength(line) > LONGEST_MEASURED_LINE)
            return most;
        texts.push_back(box->GetLineText(line));
    }
    return LinesWhenWrapped(box, texts, width, widestAscii, most);
}

int dkAuWin::ShownLines(const wxTextCtrl* box, const wxString& text, int width, int widestAscii, int most)
{
    // The text is split into lines as the box splits it, and only up to most lines:
    // it can be megabytes.
    const wxString::const_iterator end = text.end();
    std::vector<wxString> texts;
    int lines = 0;
    for (wxString::const_iterator from = text.begin(); lines < most;) {
        wxString::const_iterator to = from;
        while (to != end && !IsLineEnd(*to))
            ++to;
        // The empty line after the text's last line end (or of an empty text) shows nothing.
        if (to == end && to == from)
            break;
        wxString::const_iterator next = to;
        if (next != end) {
            const bool cr = *next == '\r';
            ++next;
            if (cr && next != end && *next == '\n')
                ++next;
        }
        ++lines;
        // The length the box tells for the line: its characters and all but one of
        // the characters that end it.
        const size_t length = static_cast<size_t>(to - from) + (next == to ? 0 : static_cast<size_t>(next - to) - 1);
        if (width > 0 && length > static_cast<size_t>(LONGEST_MEASURED_LINE))
            return most;
        if (width > 0)
            texts.emplace_back(from, to);
        if (to == end)
            break;
        from = next;
    }
    if (lines <= 0 || width <= 0)
        return lines;
    return LinesWhenWrapped(box, texts, width, widestAscii, most);
}

int dkAuWin::LinesWhenWrapped(const wxTextCtrl* box, const std::vector<wxString>& texts, int width, int widestAscii,
                          int most)
{
    // Most texts have no line wider than the box. A line of printable ASCII with room
    // for as many of the widest such characters needs no measuring; the others are
    // measured together, and one by one only when one of them is too wide.
    const size_t roomy = static_cast<size_t>(width / std::max(1, widestAscii));
    wxString unsure;
    for (const wxString& text : texts) {
        const bool ascii = std::all_of(text.begin(), text.end(), [](wxUniChar c) { return c >= 0x20 && c <= 0x7E; });
        if (!ascii || text.length() > roomy)
            unsure += text + "\n";
    }
    if (unsure.empty() || box->GetTextExtent(unsure).x <= width)
        return static_cast<int>(texts.size());
    int shown = 0;
    for (const wxString& text : texts) {
        if (shown >= most)
            break;
        shown += WrappedLines(box, text, width, most - shown);
    }
    return shown;
}

bool dkAuWin::FitTunnelBox()
{
    if (!m_tunnelBox)
        return false;
    const bool show = !m_tunnelBox->IsEmpty();
    bool changed = show != m_tunnelBox->IsShown();
    if (show) {
        const int line = LineHeight();
        const int most = std::max(m_fewestLines, GetClientSize().y / 3 / line);
        const int lines = ShownLines(m_tunnelBox, GetClientSize().x, m_widestAscii, most);
        const wxSize height(-1, line * std::max(m_fewestLines, lines));
        changed = changed || m_tunnelBox->GetMinSize() != height;
        m_tunnelBox->SetMinSize(height);
    }
    m_tunnelBox->Show(show);
    return changed;
}

int dkAuWin::ReplyPaneFrame() const
{
    return 5 + m_replyHeading->GetBestSize().y + 5;
}

void dkAuWin::FitRequestBox(const wxString* text)
{
    if (!m_splitter || m_sashMovedByUser)
        return;
    const int line = LineHeight();
    const int room = m_splitter->GetClientSize().y - m_splitter->GetSashSize();
    if (room < 2 * m_fewestLines * line)
        return;
    int most = std::max(GetClientSize().y / 2 / line, FormRequestLines());
    most = std::min(most, (room - ReplyPaneFrame()) / line - std::max(MIN_REPLY_LINES, m_fewestLines));
    most = std::max(most, m_fewestLines);
    // An empty box (nothing sent yet) gets its share, as a long request would.
    const int width = GetClientSize().x;
    int lines = most;
    if (text && !text->empty())
        lines = ShownLines(m_sendBox, *text, width, m_widestAscii, most);
    else if (!text && !m_sendBox->IsEmpty())
        lines = ShownLines(m_sendBox, width, m_widestAscii, most);
    const int sash = line * std::max(lines, m_fewestLines);
    if (sash != m_splitter->GetSashPosition())
        m_splitter->SetSashPosition(sash);
}

void dkAuWin::FitReplyBox()
{
    // Placed by hand: a sizer would squeeze the box below its scroll bar's length
    // while the pane is small, as it is for a moment when the window shrinks.
    const int line = LineHeight();
    const wxSize pane = m_replyPane->GetClientSize();
    const int lines = (pane.y - ReplyPaneFrame()) / line;
    m_responseBox->SetSize(0, ReplyPaneFrame(), pane.x, line * std::max(lines, m_fewestLines));
}

void dkAuWin::SetSendText(const char* text)
{
    ForgetCheck();
    if (!m_sendBox)
        return;
    const wxString value = dkBytesToText(text);
    m_sendBox->SetValue(value);
    m_sashMovedByUser = false;
    // The box's lines are counted on the text it was given, not read back from it.
    FitRequestBox(&value);
}

void dkAuWin::SetResponseText(const char* text)
{
    if (m_responseBox)
        m_responseBox->SetValue(dkBytesToText(text));
}

void dkAuWin::SetTunnelText(const std::string& bytes)
{
    // Unlike the request and reply boxes, this one tells what happened rather than
    // holding the bytes: the answer to CONNECT may not pass a hidden format
    // character to the eye.
    if (!m_tunnelBox || (bytes.empty() && m_tunnelBox->IsEmpty()))
        return;
    m_tunnelBox->SetValue(dkBytesToText(dkHiddenFormatNamed(bytes)));
    // The text comes in parts while the box changes its height: the view starts at
    // the top, with the first line whole.
    m_tunnelBox->SetInsertionPoint(0);
    if (FitTunnelBox())
        Layout();
}

void dkAuWin::ShowTimeout(uint16_t seconds)
{
    // Stored even when the label does not exist yet, because ForgetCheck reads it back later.
    m_sendTimeout = seconds;
    if (auto* label = dynamic_cast<wxStaticText*>(FindWindow(ID_TIMEOUT_LABEL)))
        label->SetLabel(TimeoutText(int64_t{seconds} * 1000));
}

wxString dkAuWin::TimeoutText(int64_t milliseconds)
{
    // 5000 divides evenly and gives "5 seconds"; 2500 falls through to the floating-point form,
    // "2.5 seconds". FromCDouble writes a '.' whatever the locale.
    if (milliseconds % 1000 == 0)
        return wxString::Format("%lld seconds", static_cast<long long>(milliseconds / 1000));
    return wxString::FromCDouble(static_cast<double>(milliseconds) / 1000) + " seconds";
}

void dkAuWin::ForgetCheck()
{
    if (!m_showingCheck)
        return;
    m_showingCheck = false;
    ShowProxy(wxString());
    ShowTimeout(m_sendTimeout);
}

// SetLabel takes '&' as a mnemonic mark, so a caller escapes its text first, as
// ShowCheckedExchange does.
void dkAuWin::ShowProxy(const wxString& text)
{
    if (auto* label = dynamic_cast<wxStaticText*>(FindWindow(ID_TRANSFER_PROXY)))
        label->SetLabel(text);
}

void dkAuWin::ShowCheckedExchange(const wxString& proxy, int64_t timeoutMs, const std::string& tunnel,
                                  const std::string& request, const std::string& reply)
{
    SetTunnelText(tunnel);
    SetSendText(request.c_str());
    SetResponseText(reply.c_str());
    // Set only after SetSendText, whose call to ForgetCheck would clear the flag again.
    m_showingCheck = true;
    // Written to the label directly: ShowTimeout would overwrite m_sendTimeout, which ForgetCheck
    // needs to bring the Send's time-out back.
    if (auto* label = dynamic_cast<wxStaticText*>(FindWindow(ID_TIMEOUT_LABEL)))
        label->SetLabel(TimeoutText(timeoutMs));
    // The label shows the text as it is: an address may hold '&'.
    ShowProxy(wxControl::EscapeMnemonics("Checked through " + proxy));
}

void dkAuWin::ClearTexts()
{
    SetTunnelText(std::string());
    SetSendText("");
    SetResponseText("");
}
