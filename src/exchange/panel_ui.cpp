#include "exchange/panel_ui.h"

#include "base/byte_text.h"
#include "check/check_page_ui.h"
#include "exchange/transfer_page_ui.h"
#include "exchange/wait_window_ui.h"
#include "proxies/proxy_list_ui.h"
#include "request/request_choices.h"
#include "request/settings.h"
#include "request/soap_page_ui.h"
#include "wire/request_text.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/eventfilter.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>

wxBEGIN_EVENT_TABLE(dkPanel, wxPanel)
    EVT_BUTTON(ID_PROCON, dkPanel::OnProCon)
    EVT_BUTTON(ID_SEND, dkPanel::OnSend)
    EVT_TEXT(ID_HOST, dkPanel::OnAimChanged)
    EVT_TEXT(ID_REQUEST, dkPanel::OnAimChanged)
    EVT_TEXT(ID_HTTP_METHOD, dkPanel::OnAimChanged)
    EVT_MENU(ID_COMMIT, dkPanel::OnCommitProxy)
    EVT_NOTEBOOK_PAGE_CHANGING(wxID_ANY, dkPanel::OnPageChanging)
    EVT_NOTEBOOK_PAGE_CHANGED(wxID_ANY, dkPanel::OnPageChanged)
wxEND_EVENT_TABLE()

namespace {

const wxColour PROCON_IDLE(255, 255, 136);
const wxColour PROCON_CONNECTED(170, 255, 170);

// Looks one level down only, so the same id inside a nested page is not found. Returns null when
// no child matches, and the callers have to test for it.
wxWindow* DirectChild(wxWindow* parent, int id)
{
    for (wxWindow* child : parent->GetChildren())
        if (child->GetId() == id)
            return child;
    return nullptr;
}

// How long a wait lasts before the user is shown what it waits for.
const long WAIT_WINDOW_AFTER_MS = 500;

// GTK's accessibility layer announces every page that leaves a notebook and, to name
// it, asks the notebook for the tab of the page it has just let go: once a screen
// reader (or any other accessibility client) has looked at the tabs, each page that
// goes prints "Gtk-CRITICAL **: gtk_notebook_get_tab_label: assertion 'list != NULL'
// failed". A notebook without tabs is not asked. The toolkit has no call for showing
// or hiding the tabs, so GTK's own is looked up; without it the pages go as before.
void HideTabs(wxNotebook* notebook)
{
    using SetShowTabs = void (*)(void* notebook, int show);
    static const auto s_setShowTabs = reinterpret_cast<SetShowTabs>(dlsym(RTLD_DEFAULT, "gtk_notebook_set_show_tabs"));
    if (s_setShowTabs && notebook && notebook->GetHandle())
        s_setShowTabs(notebook->GetHandle(), 0);
}

} // namespace

// While one exchange waits for the network, the window goes on with its events.
// This keeps that wait from running anything else: commands, clicks and keys are
// refused, whether real or posted by code, so nothing can reconnect or close the
// socket under the exchange. Only the wait
// window's "Stop" and the requests to close or leave the program get through; they
// end the wait. The frame itself stays enabled, because a disabled frame drops the
// window manager's close request.
class dkExchangeFilter : public wxEventFilter
{
public:
    dkExchangeFilter() { wxEvtHandler::AddFilter(this); }
    // wxWidgets keeps a bare pointer to the filter, so it has to be taken out before the object is
    // gone.
    ~dkExchangeFilter() override { wxEvtHandler::RemoveFilter(this); }

    // Until this is called m_allowed is null and no window's input passes.
    void AllowWindow(wxWindow* window) { m_allowed = window; }

    int FilterEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        // Has to come before the list below, which would otherwise refuse this command along with
        // all other menu events.
        if (type == wxEVT_MENU && event.GetId() == wxID_EXIT)
            return Event_Skip;
        // Event_Ignore drops the event before a handler sees it, while Event_Skip lets normal
        // processing go on. Painting, timers and close requests are not listed here and so still
        // work.
        if (type == wxEVT_BUTTON || type == wxEVT_MENU || type == wxEVT_RADIOBOX || type == wxEVT_CHECKBOX ||
            type == wxEVT_CONTEXT_MENU || type == wxEVT_RIGHT_DOWN || type == wxEVT_RIGHT_UP ||
            type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK || type == wxEVT_MIDDLE_DOWN ||
            type == wxEVT_KEY_DOWN || type == wxEVT_CHAR || type == wxEVT_CHAR_HOOK ||
            type == wxEVT_LIST_ITEM_ACTIVATED || type == wxEVT_TEXT_ENTER || type == wxEVT_MOUSEWHEEL)
            return InAllowedWindow(event) ? Event_Skip : Event_Ignore;
        return Event_Skip;
    }

private:
    bool InAllowedWindow(const wxEvent& event) const
    {
        // The event object can be null or something other than a window, such as a menu; the cast
        // then gives null and the event is refused. A button counts as part of the allowed window
        // because its top-level parent is compared, not the button itself.
        auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
        return m_allowed && window && wxGetTopLevelParent(window) == m_allowed;
    }

    wxWindow* m_allowed = nullptr;
};


dkPanel::dkPanel(wxWindow* parent)
    : m_timeout(DEFAULT_TIMEOUT_SECONDS), m_keepAlive(DEFAULT_KEEP_ALIVE_MS)
{
    wxPanel::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    SetBackgroundColour(*wxRED);

    auto* proCon = new wxButton(this, ID_PROCON, "Pro-con", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    proCon->SetBackgroundColour(PROCON_IDLE);
    auto* connection = new wxTextCtrl(this, ID_CONNECTION, "", wxDefaultPosition, wxDefaultSize, 0,
                                      wxDefaultValidator, "text");
    SetFieldValue(ID_CONNECTION, wxString(DEFAULT_SERVER_HOST) + ":80");
    connection->SetMinSize(wxSize(150, -1));
    auto* nameLabel = new wxStaticText(this, wxID_ANY, "Name:", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    nameLabel->SetMinSize(wxSize(60, -1));
    auto* name = new wxTextCtrl(this, ID_NAME, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY,
                                wxDefaultValidator, "text");
    name->SetBackgroundColour(wxColour(187, 255, 255));

    auto* send = new wxButton(this, ID_SEND, "Send", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "button");
    send->SetBackgroundColour(wxColour(136, 170, 255));
    // Beside Send, as the request line begins: any token may be typed; the list holds
    // the common ones.
    const wxString methods[] = {"POST", "GET", "HEAD", "OPTIONS", "PUT", "DELETE", "PATCH"};
    auto* method = new wxComboBox(this, ID_HTTP_METHOD, "POST", wxDefaultPosition, wxDefaultSize,
                                  WXSIZEOF(methods), methods, wxCB_DROPDOWN, wxDefaultValidator, "comboBox");
    method->SetMinSize(wxSize(method->GetTextExtent("OPTIONS").x + 50, -1));
    method->SetToolTip("HTTP method: POST, GET, HEAD, ... or any token typed here");
    auto* host = new wxTextCtrl(this, ID_HOST, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text");
    SetFieldValue(ID_HOST, DEFAULT_SERVER_HOST);
    host->SetMinSize(wxSize(150, -1));
    auto* requestLabel = new wxStaticText(this, wxID_ANY, "Request:", wxDefaultPosition, wxDefaultSize, 0,
                                          "staticText");
    requestLabel->SetMinSize(wxSize(60, -1));
    auto* request = new wxTextCtrl(this, ID_REQUEST, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                   "text");
    SetFieldValue(ID_REQUEST, DEFAULT_REQUEST_PATH);

    auto* connectionRow = new wxBoxSizer(wxHORIZONTAL);
    connectionRow->Add(5, -1);
    connectionRow->Add(proCon);
    connectionRow->Add(8, 8);
    connectionRow->Add(connection);
    connectionRow->Add(8, 8);
    connectionRow->Add(nameLabel);
    connectionRow->Add(4, 4);
    connectionRow->Add(name, 1, wxEXPAND);

    auto* requestRow = new wxBoxSizer(wxHORIZONTAL);
    requestRow->Add(5, -1);
    requestRow->Add(send);
    requestRow->Add(8, 8);
    requestRow->Add(method);
    requestRow->Add(8, 8);
    requestRow->Add(host);
    requestRow->Add(8, 8);
    requestRow->Add(requestLabel);
    requestRow->Add(4, 4);
    requestRow->Add(request, 1, wxEXPAND);

    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    m_notebook->SetMinSize(wxSize(-1, 280));
    m_list = new dkListCtrl(m_notebook, this);
    m_notebook->AddPage(m_list, wxGetTranslation("List"), true);
    m_notebook->AddPage(new dkAuWin(m_notebook, this), wxGetTranslation("Transfer"), false);
    auto* data = new wxTextCtrl(m_notebook, ID_DATA, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE,
                                wxDefaultValidator, "text");
    data->SetValue(DEFAULT_DATA_TEXT);
    m_notebook->AddPage(data, wxGetTranslation("Data"), false);
    auto* soap = new dkSoaWin(m_notebook, this);
    m_soapData = soap;
    m_notebook->AddPage(soap, wxGetTranslation("SOAP"), false);
    m_checkPage = new dkCheckWin(m_notebook, this);
    m_notebook->AddPage(m_checkPage, wxGetTranslation("Check"), false);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(5, 5);
    column->Add(connectionRow, 0, wxEXPAND);
    column->Add(5, 5);
    column->Add(requestRow, 0, wxEXPAND);
    column->Add(5, 5);
    column->Add(m_notebook, 1, wxEXPAND);
    SetSizer(column, true);

    m_connection = std::make_unique<dkConnection>();
    m_connection->SetObserver(this);
    m_lookups = std::make_unique<dkLookupTask>();
    m_waitTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { WhileWaiting(); }, m_waitTimer.GetId());
    // Lets a user or a test trust a private CA without touching the system's store.
    if (const char* caFile = std::getenv("RELAYPROBER_CA_FILE"))
        m_tlsOptions.extraCaFile = caFile;
    m_settings = std::make_unique<dkSettings>(this);

    LayOutDataOnlyWhenShown();
}

dkPanel::~dkPanel()
{
    // The notebook's pages go with the panel, the window already hidden: see HideTabs.
    HideTabs(m_notebook);
    // No action's end reaches a panel that is gone: the connection's thread ends first.
    m_waitTimer.Stop();
    m_connection.reset();
    m_lookups.reset();
    m_filter.reset();
}

// One connect, Send or lookup from its start to its end: the panel is busy, the
// filter is in place, a timer keeps the wait window up to date, and the wait window,
// if one was shown, goes away at the end. An action that goes on from another
// (Commit's lookup, then its connect) stays within the one exchange.
void dkPanel::BeginExchange(uint16_t timeoutSeconds)
{
    // The wait window shows the time-out of the action under way.
    m_exchangeTimeout = timeoutSeconds;
    if (m_exchanging)
        return;
    m_exchanging = true;
    m_exchangeStartMs = dkSteadyNowMs();
    m_filter = std::make_unique<dkExchangeFilter>();
    m_waitTimer.Start(dkConnection::WAIT_SLICE_MS);
}

void dkPanel::EndExchange()
{
    m_waitTimer.Stop();
    if (m_waitWindow) {
        m_waitWindow->Destroy();
        m_waitWindow = nullptr;
        SetCursor(wxNullCursor);
    }
    m_filter.reset();
    m_exchanging = false;
}

// Called on the connection's or the lookups' thread when an action has ended: the window takes
// the outcome from its own thread.
dkConnection::Done dkPanel::OnActionEnd(void (dkPanel::*then)())
{
    return [this, then] { CallAfter(then); };
}

// A multi-line text control lays out all its text, about a second per megabyte, even
// while its page is hidden. Frozen, the control keeps its text apart from the view, so
// a large data file loaded and sent while another page is in front is laid out only
// once the Data page is shown. Its value reads and writes the same either way.
void dkPanel::LayOutDataOnlyWhenShown()
{
    wxWindow* data = DirectChild(m_notebook, ID_DATA);
    if (!data)
        return;
    const bool shown = m_notebook->GetCurrentPage() == data;
    // Freeze calls are counted by wxWidgets, so testing IsFrozen first keeps at most one of them
    // outstanding and a single Thaw is enough to show the text.
    if (shown && data->IsFrozen())
        data->Thaw();
    else if (!shown && !data->IsFrozen())
        data->Freeze();
}

// The pages behind the first one are built when they are first shown or handed out.
dkAuWin* dkPanel::GetTransferPage()
{
    auto* page = dynamic_cast<dkAuWin*>(DirectChild(m_notebook, ID_TRANSFER_PAGE));
    if (page)
        page->EnsureBuilt();
    return page;
}

dkSoaWin* dkPanel::GetSoapPage()
{
    auto* page = dynamic_cast<dkSoaWin*>(DirectChild(m_notebook, ID_SOAP_PAGE));
    if (page)
        page->EnsureBuilt();
    return page;
}

// Uses the pointer stored by the constructor without testing it, so it must not be called before
// the pages are there.
dkCheckWin* dkPanel::GetCheckPage()
{
    m_checkPage->EnsureBuilt();
    return m_checkPage;
}

// Runs before the switch, so a page has its controls by the time it becomes visible.
void dkPanel::OnPageChanging(wxBookCtrlEvent& event)
{
    event.Skip();
    // Events of a notebook nested in a page would travel up to here too, hence the comparison.
    // wxNOT_FOUND is -1 and would become a huge index in the cast to size_t.
    if (event.GetEventObject() == m_notebook && event.GetSelection() != wxNOT_FOUND)
        dkLazyPage::EnsureBuilt(m_notebook->GetPage(static_cast<size_t>(event.GetSelection())));
}

// Waits for the finished switch, because LayOutDataOnlyWhenShown asks for the current page, which
// during OnPageChanging can still be the old one.
void dkPanel::OnPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    if (event.GetEventObject() == m_notebook)
        LayOutDataOnlyWhenShown();
}

// A missing field reads the same as an empty one.
wxString dkPanel::FieldValue(int id)
{
    auto* field = dynamic_cast<wxTextCtrl*>(DirectChild(this, id));
    return field ? field->GetValue() : wxString();
}

void dkPanel::SetFieldValue(int id, const wxString& value)
{
    auto* field = dynamic_cast<wxTextCtrl*>(DirectChild(this, id));
    if (!field)
        return;
    field->SetValue(value);
    // A field keeps the cursor where typing left it, after the text, and a field too
    // narrow for its text then shows the end ("ps://localhost:18443"); GTK takes a
    // text equal to the one there for no change at all. What the program puts in
    // shows from its beginning, where the scheme says what it is.
    field->SetInsertionPoint(0);
}

void dkPanel::Inform(const wxString& message)
{
    wxMessageBox(message, "kalvor", wxOK | wxCENTRE);
}

void dkPanel::OnRequestSent(const char* text)
{
    // Clearing the flag keeps ClearStaleTransferTexts from wiping the new text. Each of the three
    // texts has its own flag, because they arrive at different moments of a Send.
    m_staleSendText = false;
    if (dkAuWin* page = GetTransferPage())
        page->SetSendText(text);
}

void dkPanel::OnResponseReceived(const char* text)
{
    m_staleResponseText = false;
    if (dkAuWin* page = GetTransferPage())
        page->SetResponseText(text);
}

void dkPanel::OnTunnel(const std::string& request, const std::string& answer)
{
    m_staleTunnelText = false;
    // Starts the text afresh; OnTlsSummary later appends its lines below it.
    m_tunnelText = request + answer;
    if (dkAuWin* page = GetTransferPage())
        page->SetTunnelText(m_tunnelText);
}

void dkPanel::OnSocks(const std::string& summary)
{
    m_staleTunnelText = false;
    m_tunnelText = summary + "\n";
    if (dkAuWin* page = GetTransferPage())
        page->SetTunnelText(m_tunnelText);
}

// Appends instead of replacing, so the TLS lines stand below the tunnel or SOCKS text of the same
// exchange. DoSend empties m_tunnelText beforehand, which keeps lines of an earlier Send out.
void dkPanel::OnTlsSummary(const std::vector<std::string>& lines)
{
    m_staleTunnelText = false;
    for (const std::string& line : lines)
        m_tunnelText += line + "\n";
    if (dkAuWin* page = GetTransferPage())
        page->SetTunnelText(m_tunnelText);
}

// Takes effect with the next request that CurrentRequest puts together.
void dkPanel::SetVerifyCertificates(bool verify)
{
    m_tlsOptions.verify = verify ? dkTlsVerify::Peer : dkTlsVerify::Off;
}

void dkPanel::SetAllowLegacyTls(bool allow)
{
    m_tlsOptions.versions = allow ? dkTlsVersions::Legacy : dkTlsVersions::Modern;
}

// The path is stored whatever dkCaFileProblem returns, and it replaces one taken from
// RELAYPROBER_CA_FILE. A caller that does not want to keep it calls ForgetCaFile.
std::string dkPanel::TrustCaFile(const std::string& path)
{
    m_tlsOptions.extraCaFile = path;
    return dkCaFileProblem(path);
}

void dkPanel::ForgetCaFile()
{
    m_tlsOptions.extraCaFile.clear();
}

// With put set the text goes into the Data control, otherwise it is read from there. Without the
// control the caller's text stays as it was.
void dkPanel::DataText(wxString& text, bool put)
{
    auto* data = dynamic_cast<wxTextCtrl*>(DirectChild(m_notebook, ID_DATA));
    if (!data)
        return;
    if (put)
        data->SetValue(text);
    else
        text = data->GetValue();
}

void dkPanel::DoConnect(std::function<void(bool)> then, long long deadlineMs)
{
    dkHostPort target;
    if (!dkParseConnectionField(FieldValue(ID_CONNECTION), &target)) {
        if (m_exchanging)
            EndExchange();
        then(false);
        return;
    }
    if (dkAuWin* page = GetTransferPage())
        page->ShowTimeout(m_timeout);
    m_afterConnect = std::move(then);
    BeginExchange(m_timeout);
    m_connection->StartConnect(target.address, m_timeout, OnActionEnd(&dkPanel::ConnectEnded), deadlineMs);
}

void dkPanel::ConnectEnded()
{
    const bool ok = m_connection->FinishConnect();
    EndExchange();
    SetFieldValue(ID_NAME, m_connection->m_peerName);
    m_connected = ok;
    if (wxWindow* proCon = DirectChild(this, ID_PROCON)) {
        proCon->SetBackgroundColour(ok ? PROCON_CONNECTED : PROCON_IDLE);
        proCon->Refresh();
    }
    std::function<void(bool)> then = std::move(m_afterConnect);
    m_afterConnect = nullptr;
    if (then)
        then(ok);
}

dkCheckRequest dkPanel::CurrentRequest()
{
    dkCheckRequest request;
    RequestAim(&request.mode, &request.host, &request.path);
    wxString dataText;
    DataText(dataText, false);
    request.body = dkTextToBytes(dataText);
    request.body.erase(std::remove(request.body.begin(), request.body.end(), '\r'), request.body.end());
    if (m_soapData)
        request.soapAction = dkTextToBytes(m_soapData->GetSoapAction());
    request.tls = m_tlsOptions;
    std::string why;
    ReadRequestChoices(&request.choices, &why);
    return request;
}

bool dkPanel::ReadRequestChoices(dkRequestChoices* choices, std::string* why)
{
    // The SOAP page's boxes are empty and unticked until it is built.
    auto* page = dynamic_cast<dkSoaWin*>(DirectChild(m_notebook, ID_SOAP_PAGE));
    const std::string headerText = page ? dkTextToBytes(page->GetHeaderText()) : std::string();
    return dkReadRequestChoices(HttpMethod(), headerText, page && page->GetCrLf(), choices, why);
}

std::string dkPanel::HttpMethod()
{
    // No token holds a blank: one typed before or after the name is not meant.
    auto* method = dynamic_cast<wxComboBox*>(DirectChild(this, ID_HTTP_METHOD));
    return method ? dkTextToBytes(method->GetValue().Strip(wxString::both)) : std::string("POST");
}

wxString dkPanel::RequestProblem()
{
    const std::string host = dkHostFieldSentence(dkTextToBytes(FieldValue(ID_HOST)));
    if (!host.empty())
        return wxString::FromUTF8(host);
    dkRequestChoices choices;
    std::string why;
    return ReadRequestChoices(&choices, &why) ? wxString() : wxString::FromUTF8(why);
}

void dkPanel::RequestAim(int* mode, std::string* host, std::string* path)
{
    *mode = m_mode;
    *host = dkTextToBytes(FieldValue(ID_HOST));
    *path = dkTextToBytes(FieldValue(ID_REQUEST));
}

void dkPanel::SetMode(int mode)
{
    // The base class stores the mode first, so that ShowWillSend already sees the new one.
    dkTransData::SetMode(mode);
    if (m_checkPage)
        m_checkPage->ShowWillSend();
}

void dkPanel::OnAimChanged(wxCommandEvent& event)
{
    event.Skip();
    // The constructor fills the Host and Request fields before it creates the Check page, and each
    // SetValue there sends this event.
    if (m_checkPage)
        m_checkPage->ShowWillSend();
}

void dkPanel::DoSend()
{
    const dkCheckRequest request = CurrentRequest();
    m_connection->m_mode = request.mode;
    // Bytes to text and back give the same bytes.
    m_connection->m_soapAction = dkBytesToText(request.soapAction);
    m_connection->m_tls = request.tls;
    m_connection->SetRequestChoices(request.choices);
    m_tunnelText.clear();
    BeginExchange(m_timeout);
    m_connection->StartSend(request.path, request.host, request.body, m_keepAlive, OnActionEnd(&dkPanel::SendEnded));
}

void dkPanel::SendAsWritten(const std::string& bytes)
{
    if (m_exchanging || RefusedDuringCheck())
        return;
    if (!m_connected) {
        Inform("First connect have !!");
        return;
    }
    if (bytes.empty()) {
        Inform("The Send-text box is empty: write the request to send there.");
        return;
    }
    const std::string host = dkTextToBytes(FieldValue(ID_HOST));
    if (const std::string problem = dkHostFieldSentence(host); !problem.empty()) {
        Inform(wxString::FromUTF8(problem));
        return;
    }
    // The box keeps what the user wrote until the bytes sent replace it: a Send that
    // ends before writing them leaves it for another try.
    m_staleResponseText = m_staleTunnelText = true;
    m_connection->m_mode = m_mode;
    m_connection->m_tls = m_tlsOptions;
    m_tunnelText.clear();
    BeginExchange(m_timeout);
    m_connection->StartSendExact(bytes, host, m_keepAlive, OnActionEnd(&dkPanel::SendEnded));
}

// Asked by the wait timer while an action runs: keeps the wait window up to date,
// which appears once the wait has lasted a moment. It counts from the action's
// start and never past its time-out.
void dkPanel::WhileWaiting()
{
    if (!m_exchanging)
        return;
    ClearStaleTransferTexts();
    const long long now = dkSteadyNowMs();
    if (now - m_exchangeStartMs < WAIT_WINDOW_AFTER_MS)
        return;
    const long waited =
        static_cast<long>(std::min(now - m_exchangeStartMs, static_cast<long long>(m_exchangeTimeout) * 1000));
    wxString target;
    const std::string lookup = m_lookups->IsBusy() ? m_lookups->LookingUp() : m_connection->LookingUp();
    if (!lookup.empty()) {
        target = dkBytesToText(lookup);
    } else {
        // The proxy's password stays in its field: the wait window shows it masked.
        const dkProxyAddress& proxy = m_connection->GetProxy();
        target = proxy.hasCredentials ? dkBytesToText(dkProxyAddressText(proxy, dkShowPassword::Masked))
                                      : FieldValue(ID_CONNECTION);
    }
    if (!m_waitWindow) {
        m_waitWindow = new dkWaitWin(wxGetTopLevelParent(this), [this] { StopExchange(); });
        m_waitWindow->ShowWaited(target, waited, m_exchangeTimeout);
        m_waitWindow->CentreOnParent();
        m_waitWindow->Show();
        SetCursor(wxCursor(wxCURSOR_WAIT));
        if (m_filter)
            m_filter->AllowWindow(m_waitWindow);
    } else {
        m_waitWindow->ShowWaited(target, waited, m_exchangeTimeout);
    }
}

void dkPanel::ClearStaleTransferTexts()
{
    dkAuWin* page = GetTransferPage();
    if (page && m_staleSendText)
        page->SetSendText("");
    if (page && m_staleResponseText)
        page->SetResponseText("");
    if (page && m_staleTunnelText)
        page->SetTunnelText("");
    // Makes the clearing happen once per Send. If the request was reported but no answer came, the
    // request stays and the other two texts are emptied.
    m_staleSendText = m_staleResponseText = m_staleTunnelText = false;
}

void dkPanel::StopExchange()
{
    if (!m_exchanging)
        return;
    m_connection->RequestStop();
    m_lookups->RequestStop();
}

void dkPanel::CloseAfterExchange()
{
    // Only noted here, because the window must not be closed beneath a running exchange. The
    // command that started the exchange picks it up through CloseIfAsked.
    m_closeAfterExchange = true;
    StopExchange();
}

// A close asked for while the exchange waited is carried out now, without the
// exchange's message.
bool dkPanel::CloseIfAsked()
{
    if (!m_closeAfterExchange)
        return false;
    // Cleared before closing, so that if the close is turned down the next exchange does not ask
    // for it again. Callers return at once when they get true.
    m_closeAfterExchange = false;
    wxGetTopLevelParent(this)->Close();
    return true;
}

// Returns true when the command must not go on, and has then already told the user why.
bool dkPanel::RefusedDuringCheck()
{
    if (!m_checkPage || !m_checkPage->IsRunning())
        return false;
    Inform("A check is running: stop it first.");
    return true;
}

void dkPanel::StopCheck()
{
    if (m_checkPage)
        m_checkPage->StopCheck();
}

void dkPanel::OnProCon(wxCommandEvent&)
{
    if (m_exchanging || RefusedDuringCheck())
        return;
    DoConnect([this](bool ok) { ConnectMessage(ok); });
}

void dkPanel::ConnectMessage(bool ok)
{
    if (CloseIfAsked() || ok || m_connection->WasStopped())
        return;
    Inform("No  connection !!");
}

void dkPanel::OnSend(wxCommandEvent&)
{
    if (m_exchanging || RefusedDuringCheck())
        return;
    if (!m_connected) {
        Inform("First connect have !!");
        return;
    }
    if (const wxString problem = RequestProblem(); !problem.empty()) {
        Inform(problem);
        return;
    }
    m_staleSendText = m_staleResponseText = m_staleTunnelText = true;
    DoSend();
}

void dkPanel::SendEnded()
{
    const int n = m_connection->FinishSend();
    // A Send the user stopped says nothing about the proxy.
    if (!m_connection->WasStopped())
        m_list->MarkProxy(FieldValue(ID_CONNECTION), n > 0, FieldValue(ID_NAME));
    EndExchange();
    ClearStaleTransferTexts();
    m_notebook->SetSelection(1);
    m_lastSendBytes = n;
    if (CloseIfAsked() || m_connection->WasStopped())
        return;
    if (n > 0)
        Inform(wxString::Format(" %d bytes recieved !", n));
    else if (!m_connection->LastFailure().empty())
        Inform(dkBytesToText(m_connection->LastFailure()));
    else
        Inform("No success!");
}

void dkPanel::OnCommitProxy(wxCommandEvent&)
{
    if (m_exchanging || RefusedDuringCheck())
        return;
    std::unique_ptr<dkProxy> proxy(m_list->GetSelectedProxy());
    if (!proxy)
        return;
    if (!proxy->m_Valid) {
        Inform("No valid proxy !!");
        return;
    }
    // The IP-number text may carry a scheme and credentials: only its host has to
    // resolve back to a name. The lookups and the connect share the row's time-out.
    dkProxyAddress address;
    const bool parsed =
        dkParseProxyColumns(dkTextToBytes(proxy->m_IpNr), dkTextToBytes(proxy->m_Port), &address, nullptr);
    const std::string host = parsed ? address.host : dkTextToBytes(proxy->m_IpNr);
    m_commitProxy = std::move(proxy);
    BeginExchange(m_commitProxy->m_Timeout);
    m_lookups->StartNameOf(host, m_commitProxy->m_PortNr, m_commitProxy->m_Timeout,
                           OnActionEnd(&dkPanel::CommitNameKnown));
}

void dkPanel::LookUpForList(bool nameOfAddress, const wxString& text, uint16_t port, uint16_t timeoutSeconds,
                            std::function<void(const wxString&)> then)
{
    if (m_exchanging) {
        return;
    }
    std::string host = dkTextToBytes(text);
    if (nameOfAddress) {
        // An IP-number text may carry a scheme and credentials: only its host is looked up.
        dkProxyAddress parsed;
        if (dkParseProxyColumns(host, "1", &parsed, nullptr))
            host = parsed.host;
    }
    m_afterLookup = std::move(then);
    BeginExchange(timeoutSeconds);
    if (nameOfAddress)
        m_lookups->StartNameOf(host, port, timeoutSeconds, OnActionEnd(&dkPanel::ListLookupEnded));
    else
        m_lookups->StartAddressOf(host, port, timeoutSeconds, OnActionEnd(&dkPanel::ListLookupEnded));
}

void dkPanel::ListLookupEnded()
{
    const std::string found = m_lookups->Finish();
    EndExchange();
    std::function<void(const wxString&)> then = std::move(m_afterLookup);
    m_afterLookup = nullptr;
    // A lookup the user stopped, or one whose window is closing, changes nothing.
    if (CloseIfAsked() || m_lookups->WasStopped() || !then)
        return;
    then(dkBytesToText(found));
}

void dkPanel::CommitNameKnown()
{
    const std::string name = m_lookups->Finish();
    std::unique_ptr<dkProxy> proxy = std::move(m_commitProxy);
    if (m_lookups->WasStopped() || name.empty()) {
        EndExchange();
        if (CloseIfAsked() || m_lookups->WasStopped())
            return;
        Inform("No valid proxy !!");
        return;
    }
    SetFieldValue(ID_CONNECTION, dkConnectionFieldForRow(proxy->m_IpNr, proxy->m_Port));
    SetFieldValue(ID_NAME, proxy->m_Name);
    m_connected = false;
    m_timeout = proxy->m_Timeout;
    m_keepAlive = proxy->m_KeepAlive;
    DoConnect([this](bool ok) { ConnectMessage(ok); }, m_lookups->ActionDeadlineMs());
}

void dkPanel::TransferSettings(bool load)
{
    if (m_exchanging)
        return;
    if (!load) {
        m_settings->m_SoapMode = m_mode == MODE_SOAP ? 1 : 0;
        m_settings->m_Connection = FieldValue(ID_CONNECTION);
        m_settings->m_Host = FieldValue(ID_HOST);
        m_settings->m_Request = FieldValue(ID_REQUEST);
        m_settings->m_SoapAction = m_soapData->GetSoapAction();
        m_settings->m_DataFile = m_soapData->GetDataFileName();
        m_settings->m_DataFileDir = m_soapData->GetDataDir();
        dkRequestChoices choices;
        std::string why;
        ReadRequestChoices(&choices, &why);
        m_settings->m_HttpMethod = dkBytesToText(choices.method);
        m_settings->m_HeaderLines.clear();
        for (const std::string& line : choices.headerLines)
            m_settings->m_HeaderLines.push_back(dkBytesToText(line));
        m_settings->m_CrLf = choices.crlf;
        m_settings->Save();
        return;
    }
    if (RefusedDuringCheck() || !m_settings->Load())
        return;
    SetMode(m_settings->m_SoapMode == 1 ? MODE_SOAP : MODE_PROXY);
    SetFieldValue(ID_CONNECTION, m_settings->m_Connection);
    SetFieldValue(ID_HOST, m_settings->m_Host);
    SetFieldValue(ID_REQUEST, m_settings->m_Request);
    m_soapData->SetSoapAction(m_settings->m_SoapAction);
    m_soapData->SetDataFileName(m_settings->m_DataFile);
    if (auto* method = dynamic_cast<wxComboBox*>(DirectChild(this, ID_HTTP_METHOD)))
        method->SetValue(m_settings->m_HttpMethod);
    if (dkSoaWin* page = GetSoapPage()) {
        std::vector<std::string> lines;
        for (const wxString& line : m_settings->m_HeaderLines)
            lines.push_back(dkTextToBytes(line));
        page->SetHeaderText(dkBytesToText(dkHeaderTextOfLines(lines)));
        page->SetCrLf(m_settings->m_CrLf);
        page->SyncUseMode();
        page->LoadDataFile(m_settings->m_DataFileDir);
    }
    DoConnect([this](bool) { CloseIfAsked(); });
}

void dkPanel::NewProxy()
{
    m_list->EditProxy(-1);
}

// Like the two methods below, hands the call to the list page and returns its result unchanged.
bool dkPanel::UndoProxy()
{
    return m_list->UndoDelete();
}

int dkPanel::CopyProxies(dkProxyList* list)
{
    return m_list->StoreToList(list);
}

int dkPanel::ShowProxies(dkProxyList* list)
{
    return m_list->FillFromList(list);
}
