#include "check/check_page_ui.h"

#include "base/byte_text.h"
#include "base/defaults.h"
#include "base/fitted_column_ui.h"
#include "base/log_capture.h"
#include "base/number_text.h"
#include "base/safe_file.h"
#include "base/status_line_ui.h"
#include "check/check_aim.h"
#include "check/check_report.h"
#include "check/check_results.h"
#include "exchange/panel_ui.h"
#include "exchange/transfer_page_ui.h"
#include "proxies/proxy_list_ui.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wrapsizer.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Space around the page's rows and between its buttons; the gauge's width beside
// the progress line.
const int MARGIN = 4;
const int GAP = 4;
const int GAUGE_WIDTH = 160;
// While no result comes (rows waiting for their time-outs), the estimate still moves.
const int ESTIMATE_INTERVAL_MS = 1000;

const char* const LIST_CHANGED = "Rows have come or gone on the List page since the check: its results no longer "
                                 "name the rows. Check the list again first.";

struct ColumnLayout
{
    const char* title;
    wxListColumnFormat format;
    int width;
};

const ColumnLayout COLUMNS[CHECK_COLUMNS] = {
    {"IP-number", wxLIST_FORMAT_LEFT, 95},       {"Port", wxLIST_FORMAT_CENTRE, 55},
    {"Name", wxLIST_FORMAT_LEFT, 110},           {"Kind", wxLIST_FORMAT_LEFT, 110},
    {"Verdict", wxLIST_FORMAT_LEFT, 0}, // as wide as the longest verdict
    {"Reply", wxLIST_FORMAT_LEFT, 150},          {"Connect ms", wxLIST_FORMAT_RIGHT, 80},
    {"First byte ms", wxLIST_FORMAT_RIGHT, 90},  {"Total ms", wxLIST_FORMAT_RIGHT, 65},
    {"Bytes", wxLIST_FORMAT_RIGHT, 50},          {"Tunnel ms", wxLIST_FORMAT_RIGHT, 75},
    {"TLS ms", wxLIST_FORMAT_RIGHT, 60},         {"TLS", wxLIST_FORMAT_LEFT, 65},
};

// Adds "label: field" to a row of the page, after a gap where the row holds
// something already; the label goes into the field's parent.
void AddLabelled(wxBoxSizer* row, const char* label, wxWindow* field, int proportion = 0)
{
    if (!row->IsEmpty())
        row->Add(12, 8);
    row->Add(new wxStaticText(field->GetParent(), wxID_ANY, label), 0, wxALIGN_CENTRE_VERTICAL);
    row->Add(4, 4);
    row->Add(field, proportion, wxALIGN_CENTRE_VERTICAL);
}

} // namespace

// The results list: virtual, so a check of 100,000 proxies shows as fast as it runs;
// it asks the page for the cells it draws.
class dkCheckResultList : public wxListCtrl
{
public:
    dkCheckResultList(wxWindow* parent, const dkCheckWin* page)
        : wxListCtrl(parent, ID_CHECK_RESULTS, wxDefaultPosition, wxDefaultSize,
                     wxLC_REPORT | wxLC_VIRTUAL | wxSUNKEN_BORDER),
          m_page(page)
    {
        for (int column = 0; column < CHECK_COLUMNS; ++column)
            InsertColumn(column, COLUMNS[column].title, COLUMNS[column].format, COLUMNS[column].width);
        int verdictWidth = 0;
        for (dkVerdict verdict : ALL_VERDICTS)
            verdictWidth = std::max(verdictWidth, GetTextExtent(dkVerdictText(verdict)).GetWidth());
        SetColumnWidth(CHECK_COL_VERDICT, verdictWidth + TEXT_MARGIN);
        m_addresses = std::make_unique<dkFittedColumn>(this, CHECK_COL_IPNR, TEXT_MARGIN);
    }

    // What a column needs beside its text.
    static constexpr int TEXT_MARGIN = 16;
    // Keeps the IP-number column as wide as the addresses shown.
    dkFittedColumn& Addresses() { return *m_addresses; }

protected:
    wxString OnGetItemText(long item, long column) const override { return m_page->CellText(item, column); }

private:
    const dkCheckWin* m_page;
    std::unique_ptr<dkFittedColumn> m_addresses;
};

wxBEGIN_EVENT_TABLE(dkCheckWin, dkLazyPage)
    EVT_BUTTON(ID_CHECK_ALL, dkCheckWin::OnCheckAll)
    EVT_BUTTON(ID_CHECK_SELECTED, dkCheckWin::OnCheckSelected)
    EVT_BUTTON(ID_CHECK_AGAIN, dkCheckWin::OnCheckAgain)
    EVT_BUTTON(ID_CHECK_STOP, dkCheckWin::OnStop)
    EVT_BUTTON(ID_CHECK_SAVE_ANSWERING, dkCheckWin::OnSaveAnswering)
    EVT_BUTTON(ID_CHECK_SAVE_RESULTS, dkCheckWin::OnSaveResults)
    EVT_LIST_COL_CLICK(ID_CHECK_RESULTS, dkCheckWin::OnColumnClick)
    EVT_LIST_ITEM_ACTIVATED(ID_CHECK_RESULTS, dkCheckWin::OnResultActivated)
    EVT_LIST_COL_END_DRAG(ID_CHECK_RESULTS, dkCheckWin::OnColumnDragged)
    EVT_CHOICE(ID_CHECK_FILTER_SHOW, dkCheckWin::OnFilterChanged)
    EVT_TIMER(ID_CHECK_ESTIMATE_TIMER, dkCheckWin::OnEstimateTimer)
    EVT_TEXT(ID_CHECK_FILTER_TEXT, dkCheckWin::OnFilterChanged)
    EVT_COLLAPSIBLEPANE_CHANGED(ID_CHECK_OPTIONS, dkCheckWin::OnOptionsFolded)
wxEND_EVENT_TABLE()

dkCheckWin::dkCheckWin(wxWindow* parent, dkPanel* owner)
    : dkLazyPage(parent, ID_CHECK_PAGE), m_owner(owner), m_estimateTimer(this, ID_CHECK_ESTIMATE_TIMER)
{
}

void dkCheckWin::Build()
{
    auto* checkAll = new wxButton(this, ID_CHECK_ALL, "Check all");
    auto* checkSelected = new wxButton(this, ID_CHECK_SELECTED, "Check selected");
    auto* checkAgain = new wxButton(this, ID_CHECK_AGAIN, "Check again what did not answer");
    auto* stop = new wxButton(this, ID_CHECK_STOP, "Stop");
    auto* saveAnswering = new wxButton(this, ID_CHECK_SAVE_ANSWERING, "Save answering proxies as..");
    auto* saveResults = new wxButton(this, ID_CHECK_SAVE_RESULTS, "Save results as..");

    // The options and what a check would send fold away, so that the results get
    // the room; the fold stays as the user leaves it.
    m_optionsFold = new wxCollapsiblePane(this, ID_CHECK_OPTIONS, "Options", wxDefaultPosition, wxDefaultSize,
                                          wxCP_DEFAULT_STYLE | wxCP_NO_TLW_RESIZE);
    wxWindow* fold = m_optionsFold->GetPane();
    // As many at once as the open-file limit leaves room for, which the tip tells.
    const int mostAtOnce = static_cast<int>(std::min<size_t>(dkConnectionRoom(), INT_MAX));
    m_concurrency = new wxSpinCtrl(fold, ID_CHECK_CONCURRENCY, wxString(), wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 1, mostAtOnce,
                                   std::min<int>(DEFAULT_CHECK_CONCURRENCY, mostAtOnce));
    m_concurrency->SetToolTip(wxString::Format("1 to %d: the open-file limit (ulimit -n) less what the program "
                                               "keeps for its own files",
                                               mostAtOnce));
    m_timeout = new wxTextCtrl(fold, ID_CHECK_TIMEOUT, wxString::Format("%d", int(DEFAULT_CHECK_TIMEOUT_SECONDS)));
    m_timeout->SetMinSize(wxSize(50, -1));
    m_timeout->SetToolTip("Empty: each proxy's own time-out");
    m_connectTimeout = new wxTextCtrl(fold, ID_CHECK_CONNECT_TIMEOUT,
                                      wxString::Format("%d", int(DEFAULT_CHECK_CONNECT_TIMEOUT_SECONDS)));
    m_connectTimeout->SetMinSize(wxSize(50, -1));
    m_connectTimeout->SetToolTip("Seconds the connect to a proxy may take, within the time-out; empty: the "
                                 "time-out alone bounds it");
    m_expect = new wxTextCtrl(fold, ID_CHECK_EXPECT, wxString());
    // Room for a word or two at the start width, where the line is full.
    m_expect->SetMinSize(wxSize(80, -1));
    m_expect->SetToolTip("Empty: any 2xx response counts as answered");
    m_detectKind = new wxCheckBox(fold, ID_CHECK_DETECT_KIND, "Detect the kind");
    m_detectKind->SetToolTip("Proxies written without a scheme are tried as HTTP, then SOCKS5, then SOCKS4");
    m_willSend = new dkStatusLine(fold, ID_CHECK_WILL_SEND);

    m_hostWarning = new dkStatusLine(this, ID_CHECK_HOST_WARNING);
    m_hostWarning->SetForegroundColour(wxColour(176, 0, 0));
    m_progress = new dkStatusLine(this, ID_CHECK_PROGRESS);
    m_gauge = new wxGauge(this, ID_CHECK_GAUGE, 1, wxDefaultPosition, wxSize(GAUGE_WIDTH, -1),
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_counts = new dkStatusLine(this, ID_CHECK_COUNTS);
    m_filterShow = new wxChoice(this, ID_CHECK_FILTER_SHOW, wxDefaultPosition, wxDefaultSize, FilterChoices());
    m_filterShow->SetSelection(0);
    m_filterText = new wxTextCtrl(this, ID_CHECK_FILTER_TEXT, wxString());
    m_filterText->SetToolTip("Shows the results whose address, name or reply holds this text");
    m_shown = new wxStaticText(this, ID_CHECK_SHOWN, wxString());
    m_list = new dkCheckResultList(this, this);

    // The buttons take a second line where the page is too narrow for one.
    auto* buttons = new wxWrapSizer(wxHORIZONTAL);
    for (wxButton* button : {checkAll, checkSelected, checkAgain, stop})
        buttons->Add(button, 0, wxRIGHT | wxBOTTOM, GAP);
    buttons->AddStretchSpacer();
    buttons->Add(saveAnswering, 0, wxRIGHT | wxBOTTOM, GAP);
    buttons->Add(saveResults, 0, wxBOTTOM, GAP);

    auto* options = new wxBoxSizer(wxHORIZONTAL);
    AddLabelled(options, "At once:", m_concurrency);
    AddLabelled(options, "Time-out (s):", m_timeout);
    AddLabelled(options, "Connect:", m_connectTimeout);
    AddLabelled(options, "Reply must contain:", m_expect, 1);
    // The kind beside what a check will send: one line is too short for every
    // option at the window's start width.
    auto* willSend = new wxBoxSizer(wxHORIZONTAL);
    willSend->Add(m_willSend, 1, wxALIGN_CENTRE_VERTICAL);
    willSend->Add(12, 8);
    willSend->Add(m_detectKind, 0, wxALIGN_CENTRE_VERTICAL);
    auto* folded = new wxBoxSizer(wxVERTICAL);
    folded->Add(options, 0, wxEXPAND | wxTOP, GAP);
    folded->Add(willSend, 0, wxEXPAND | wxTOP, GAP);
    fold->SetSizer(folded);
    // Folded, the pane is hidden too: GTK would otherwise leave its fields in reach
    // of the Tab key while nothing of them shows.
    fold->Hide();

    auto* progress = new wxBoxSizer(wxHORIZONTAL);
    progress->Add(m_progress, 1, wxALIGN_CENTRE_VERTICAL);
    progress->Add(12, 4);
    progress->Add(m_gauge, 0, wxALIGN_CENTRE_VERTICAL);

    auto* filter = new wxBoxSizer(wxHORIZONTAL);
    AddLabelled(filter, "Show:", m_filterShow);
    AddLabelled(filter, "Containing:", m_filterText, 1);
    filter->Add(12, 8);
    filter->Add(m_shown, 0, wxALIGN_CENTRE_VERTICAL);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);
    m_optionsRow = new wxBoxSizer(wxHORIZONTAL);
    m_optionsRow->Add(m_optionsFold, 0, wxALIGN_TOP);
    column->Add(m_optionsRow, 0, wxEXPAND | wxLEFT | wxRIGHT, MARGIN);
    column->Add(progress, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);
    column->Add(m_counts, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);
    column->Add(filter, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);
    column->Add(m_list, 1, wxEXPAND | wxALL, MARGIN);
    SetSizer(column, true);
    PlaceHostWarning();
    UpdateButtons();
    ShowWillSend();
}

void dkCheckWin::PlaceHostWarning()
{
    // Beside the title of the folded options, where it takes no line of its own;
    // below them while they are open.
    const bool open = m_optionsFold->IsExpanded();
    if (wxSizer* holder = m_hostWarning->GetContainingSizer())
        holder->Detach(m_hostWarning);
    m_optionsRow->GetItem(m_optionsFold)->SetProportion(open ? 1 : 0);
    if (open) {
        wxSizer* column = GetSizer();
        const int below = column->GetChildren().IndexOf(column->GetItem(m_optionsRow)) + 1;
        column->Insert(static_cast<size_t>(below), m_hostWarning, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);
    } else {
        m_optionsRow->Add(m_hostWarning, 1, wxALIGN_CENTRE_VERTICAL | wxLEFT, 3 * MARGIN);
    }
}

dkCheckWin::~dkCheckWin()
{
    // Only the engine: the other windows may be gone already.
    m_engine.Stop();
}

wxString dkCheckWin::CellText(long position, long column) const
{
    if (position < 0 || static_cast<size_t>(position) >= m_order.size())
        return wxString();
    const dkCheckResult& result = m_results[m_order[static_cast<size_t>(position)]];
    switch (column) {
    case CHECK_COL_IPNR:
        return dkPrintableText(dkBytesToText(dkCheckShownAddress(m_proxies[result.index])));
    case CHECK_COL_PORT:
        return dkShownPort(m_proxies[result.index].GetTexts()[COL_PORT]);
    case CHECK_COL_NAME:
        return dkPrintableText(m_proxies[result.index].GetTexts()[COL_NAME]);
    case CHECK_COL_KIND:
        return dkCheckKindText(result);
    case CHECK_COL_VERDICT:
        return dkVerdictText(result.verdict);
    case CHECK_COL_REPLY:
        return dkPrintableText(dkBytesToText(result.firstLine));
    case CHECK_COL_CONNECT:
        return dkCheckMillisText(result.connectUs);
    case CHECK_COL_FIRST_BYTE:
        return dkCheckMillisText(result.firstByteUs);
    case CHECK_COL_TOTAL:
        return dkCheckMillisText(result.totalUs);
    case CHECK_COL_BYTES:
        return wxString::Format("%zu", result.bytes);
    case CHECK_COL_TUNNEL:
        return dkCheckMillisText(result.tunnelUs);
    case CHECK_COL_HANDSHAKE:
        return dkCheckMillisText(result.handshakeUs);
    case CHECK_COL_TLS:
        return dkPrintableText(dkBytesToText(result.tlsVersion));
    default:
        return wxString();
    }
}

void dkCheckWin::Message(const wxString& text)
{
    wxMessageBox(text, "kalvor", wxOK | wxCENTRE);
}

// Before anything of the last check goes: a request that cannot be sent leaves it.
bool dkCheckWin::RequestRefused()
{
    const wxString problem = m_owner->RequestProblem();
    if (problem.empty())
        return false;
    // "The HTTP method is empty." continues the sentence.
    Message("The check cannot start: " + problem.Left(1).Lower() + problem.Mid(1));
    return true;
}

void dkCheckWin::OnCheckAll(wxCommandEvent&)
{
    const long count = m_owner->GetList()->GetItemCount();
    if (count == 0) {
        Message("The list is empty: there is nothing to check.");
        return;
    }
    std::vector<long> rows(static_cast<size_t>(count));
    for (long row = 0; row < count; ++row)
        rows[static_cast<size_t>(row)] = row;
    StartCheck(rows);
}

void dkCheckWin::OnCheckSelected(wxCommandEvent&)
{
    // Results selected on this page, the page the user is on, come before rows
    // selected on the List page; they are checked again in place.
    const std::vector<size_t> again = SelectedProxies();
    if (!again.empty()) {
        CheckAgain(again);
        return;
    }
    const dkListCtrl* list = m_owner->GetList();
    std::vector<long> rows;
    for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    if (rows.empty()) {
        Message("Select the proxies to check in the results or on the List page first.");
        return;
    }
    StartCheck(rows);
}

void dkCheckWin::OnCheckAgain(wxCommandEvent&)
{
    const std::vector<Reached> reached = ReachedByProxy();
    std::vector<size_t> again;
    for (size_t index = 0; index < reached.size(); ++index)
        if (reached[index] != Reached::Answered)
            again.push_back(index);
    if (!again.empty())
        CheckAgain(again);
}

std::vector<size_t> dkCheckWin::SelectedProxies() const
{
    std::vector<size_t> proxies;
    for (long position = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
         position != -1 && static_cast<size_t>(position) < m_order.size();
         position = m_list->GetNextItem(position, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        proxies.push_back(m_results[m_order[static_cast<size_t>(position)]].index);
    std::sort(proxies.begin(), proxies.end());
    return proxies;
}

std::vector<dkCheckWin::Reached> dkCheckWin::ReachedByProxy() const
{
    std::vector<Reached> reached(m_proxies.size(), Reached::No);
    for (const dkCheckResult& result : m_results)
        reached[result.index] = dkVerdictIsAnswering(result.verdict) ? Reached::Answered : Reached::NotAnswered;
    return reached;
}

bool dkCheckWin::ResultsStillNameRows()
{
    if (m_owner->GetList()->RowsVersion() == m_rowsVersion)
        return true;
    Message(LIST_CHANGED);
    return false;
}

bool dkCheckWin::RowsNotAnswering(std::vector<long>* rows, wxString* why) const
{
    rows->clear();
    if (m_results.empty()) {
        *why = "There are no check results to go by: check the list on the Check page first.";
        return false;
    }
    if (m_owner->GetList()->RowsVersion() != m_rowsVersion) {
        *why = LIST_CHANGED;
        return false;
    }
    const std::vector<Reached> reached = ReachedByProxy();
    for (size_t index = 0; index < reached.size(); ++index)
        if (reached[index] == Reached::NotAnswered)
            rows->push_back(m_rows[index]);
    if (rows->empty()) {
        *why = "Every proxy the check reached answered: there is no row to delete.";
        return false;
    }
    return true;
}

void dkCheckWin::ShowWillSend()
{
    // Building the page says it.
    if (!IsBuilt())
        return;
    int mode = 0;
    std::string host, path;
    m_owner->RequestAim(&mode, &host, &path);
    const wxString willSend = wxString::FromUTF8(dkCheckWillSendText(mode, host, path, m_owner->HttpMethod()));
    const wxString warning = wxString::FromUTF8(dkCheckHostWarningText(mode, host));
    if (m_willSend->GetLabel() != willSend)
        m_willSend->SetLabel(willSend);
    if (m_hostWarning->GetLabel() == warning && m_hostWarning->IsShown() == !warning.empty())
        return;
    m_hostWarning->SetLabel(warning);
    m_hostWarning->Show(!warning.empty());
    Layout();
}

void dkCheckWin::OnOptionsFolded(wxCollapsiblePaneEvent&)
{
    m_optionsFold->GetPane()->Show(m_optionsFold->IsExpanded());
    PlaceHostWarning();
    Layout();
}

void dkCheckWin::OnStop(wxCommandEvent&)
{
    StopCheck();
}

bool dkCheckWin::ReadOptions(dkCheckOptions* options)
{
    options->concurrency = static_cast<size_t>(std::max(1, m_concurrency->GetValue()));
    const wxString timeout = dkTrimBoth(m_timeout->GetValue());
    if (!timeout.empty()) {
        double seconds = 0;
        if (!timeout.ToCDouble(&seconds) || !(seconds >= 0.001 && seconds <= 65535)) {
            Message("The time-out must be a number of seconds from 0.001 to 65535, or empty for each proxy's own.");
            return false;
        }
        options->timeoutMs = static_cast<int64_t>(seconds * 1000 + 0.5);
    }
    const wxString connect = dkTrimBoth(m_connectTimeout->GetValue());
    if (!connect.empty()) {
        double seconds = 0;
        if (!connect.ToCDouble(&seconds) || !(seconds >= 0.001 && seconds <= 65535)) {
            Message("The connect time-out must be a number of seconds from 0.001 to 65535, or empty for the "
                    "time-out alone.");
            return false;
        }
        options->connectTimeoutMs = static_cast<int64_t>(seconds * 1000 + 0.5);
        // The connect time-out the page starts with gives way to a shorter time-out;
        // one the user typed is told.
        if (options->timeoutMs > 0 && options->connectTimeoutMs >= options->timeoutMs &&
            !m_connectTimeout->IsModified())
            options->connectTimeoutMs = 0;
        if (options->timeoutMs > 0 && options->connectTimeoutMs > options->timeoutMs) {
            Message("The connect time-out (" + connect + " s) cannot be longer than the time-out (" + timeout +
                    " s), which bounds the whole check of each proxy, its connect included.");
            return false;
        }
    }
    options->expect = dkTextToBytes(m_expect->GetValue());
    options->keepReplies = true;
    options->detectKind = m_detectKind->GetValue();
    return true;
}

void dkCheckWin::StartCheck(const std::vector<long>& rows)
{
    if (m_running || m_owner->IsExchanging())
        return;
    dkCheckOptions options;
    if (!ReadOptions(&options) || RequestRefused())
        return;
    dkListCtrl* list = m_owner->GetList();
    m_proxies.clear();
    m_rows.clear();
    m_sort.Clear();
    m_proxies.reserve(rows.size());
    m_rows.reserve(rows.size());
    std::vector<dkCheckTarget> targets;
    targets.reserve(rows.size());
    for (long row : rows) {
        dkProxy* record = nullptr;
        if (!list->ProxyFromRow(static_cast<int>(row), &record))
            continue;
        std::unique_ptr<dkProxy> owned(record);
        targets.push_back(dkCheckTargetFromProxy(*record));
        m_proxies.push_back(std::move(*record));
        m_rows.push_back(row);
    }
    m_rowsVersion = list->RowsVersion();
    m_again.clear();
    m_setAside.clear();
    m_results.clear();
    m_order.clear();
    m_answered = 0;
    m_verdictCounts.fill(0);
    m_seconds = 0;
    m_list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    m_list->SetItemCount(0);
    m_list->Refresh();
    m_gauge->SetRange(static_cast<int>(std::max<size_t>(1, m_proxies.size())));
    m_gauge->SetValue(0);

    if (!Launch(std::move(targets), options))
        return;
    UpdateButtons();
    ShowProgress();
}

void dkCheckWin::CheckAgain(const std::vector<size_t>& again)
{
    if (m_running || m_owner->IsExchanging() || !ResultsStillNameRows())
        return;
    dkCheckOptions options;
    if (!ReadOptions(&options) || RequestRefused())
        return;
    std::vector<dkCheckTarget> targets;
    targets.reserve(again.size());
    for (size_t index : again)
        targets.push_back(dkCheckTargetFromProxy(m_proxies[index]));
    if (!Launch(std::move(targets), options))
        return;

    // The rows checked again leave the results and come back as their new results
    // arrive; the others' results stay where they are.
    m_again = again;
    std::vector<bool> checkedAgain(m_proxies.size(), false);
    for (size_t index : again)
        checkedAgain[index] = true;
    std::vector<dkCheckResult> kept;
    m_setAside.clear();
    for (dkCheckResult& result : m_results)
        (checkedAgain[result.index] ? m_setAside : kept).push_back(std::move(result));
    m_results.clear();
    m_order.clear();
    m_answered = 0;
    m_verdictCounts.fill(0);
    m_list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    m_list->SetItemCount(0);
    m_list->Refresh();
    AddResults(std::move(kept));
    UpdateButtons();
    ShowProgress();
}

bool dkCheckWin::Launch(std::vector<dkCheckTarget> targets, const dkCheckOptions& options)
{
    dkCheckRequest request = m_owner->CurrentRequest();
    std::vector<double> timeouts = dkCheckEta::TimeoutsOf(targets, options);
    m_seconds = 0;
    m_started = Clock::now();
    if (!m_engine.Start(std::move(targets), request, options, [this] { WakeWindow(); })) {
        Message("The check cannot start: " + dkBytesToText(m_engine.StartProblem()) + ".");
        return false;
    }
    m_eta = std::make_unique<dkCheckEta>(std::move(timeouts), m_engine.Concurrency(),
                                         static_cast<double>(options.connectTimeoutMs) / 1000);
    m_eta->FollowConnects([this](size_t row) { return m_engine.Connecting(row); });
    m_taken = 0;
    m_request = std::move(request);
    m_options = options;
    m_running = true;
    m_stopped = false;
    m_saved.clear();
    m_estimateTimer.Start(ESTIMATE_INTERVAL_MS);
    return true;
}

void dkCheckWin::WakeWindow()
{
    if (!m_wakeQueued.exchange(true))
        CallAfter(&dkCheckWin::OnResultsWaiting);
}

void dkCheckWin::OnResultsWaiting()
{
    m_wakeQueued = false;
    if (!m_running)
        return;
    if (TakeResults())
        Finish(false);
    else
        ShowProgress();
}

bool dkCheckWin::TakeResults()
{
    std::vector<dkCheckResult> batch;
    const bool ended = m_engine.TakeResults(&batch);
    m_seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
    m_taken += batch.size();
    if (m_eta)
        for (const dkCheckResult& result : batch)
            m_eta->Finished(result);
    if (!m_again.empty())
        for (dkCheckResult& result : batch)
            result.index = m_again[result.index];
    AddResults(std::move(batch));
    return ended;
}

void dkCheckWin::AddResults(std::vector<dkCheckResult> batch)
{
    if (batch.empty()) {
        ShowCounts();
        return;
    }
    dkListCtrl* rows = m_owner->GetList();
    const size_t first = m_results.size();
    for (dkCheckResult& result : batch) {
        const bool answering = dkVerdictIsAnswering(result.verdict);
        m_answered += answering;
        ++m_verdictCounts[static_cast<size_t>(result.verdict)];
        rows->SetRowImage(m_rows[result.index], answering ? IMAGE_ANSWERED : IMAGE_NO_ANSWER);
        m_results.push_back(std::move(result));
    }

    // The new results the filter lets through go into the order shown; everything
    // from the first of them on is drawn again, in one go.
    const size_t shown = m_order.size();
    for (size_t at = first; at < m_results.size(); ++at)
        if (dkCheckFilterPasses(m_filter, m_proxies[m_results[at].index], m_results[at]))
            m_order.push_back(at);
    if (m_order.size() == shown) {
        ShowCounts();
        return;
    }
    const auto before = [this](size_t a, size_t b) { return ShownBefore(a, b); };
    std::sort(m_order.begin() + static_cast<long>(shown), m_order.end(), before);
    const size_t changedFrom = static_cast<size_t>(
        std::upper_bound(m_order.begin(), m_order.begin() + static_cast<long>(shown), m_order[shown], before) -
        m_order.begin());
    std::inplace_merge(m_order.begin(), m_order.begin() + static_cast<long>(shown), m_order.end(), before);
    m_list->SetItemCount(static_cast<long>(m_order.size()));
    m_list->RefreshItems(static_cast<long>(changedFrom), static_cast<long>(m_order.size()) - 1);
    ShowCounts();
}

void dkCheckWin::StopCheck()
{
    if (m_running)
        Finish(true);
}

void dkCheckWin::Finish(bool stopped)
{
    // Stop closes every connection still open and joins the worker; what it had
    // finished is then taken like any other batch.
    m_engine.Stop();
    TakeResults();
    // Rows checked again that a Stop left unchecked keep their old results.
    const std::vector<Reached> reached = ReachedByProxy();
    std::vector<dkCheckResult> unchecked;
    for (dkCheckResult& result : m_setAside)
        if (reached[result.index] == Reached::No)
            unchecked.push_back(std::move(result));
    m_setAside.clear();
    AddResults(std::move(unchecked));
    m_running = false;
    m_stopped = stopped;
    m_estimateTimer.Stop();
    UpdateButtons();
    ShowProgress();
    FitReplyColumn();
    m_list->Addresses().Fit(m_order.size(), [this](size_t at) { return CellText(static_cast<long>(at), CHECK_COL_IPNR); });
}

void dkCheckWin::ShowProgress()
{
    m_gauge->SetValue(static_cast<int>(std::min(m_results.size(), m_proxies.size())));
    const double left =
        m_running && m_eta ? m_eta->SecondsLeft(std::chrono::duration<double>(Clock::now() - m_started).count()) : -1;
    std::string text = dkCheckProgressLine(m_results.size(), m_proxies.size(), m_answered, left);
    if (!m_running && !m_proxies.empty())
        text += " \xC2\xB7 " + dkCheckRunText(m_taken, m_seconds);
    if (!m_running && m_stopped)
        text += " \xC2\xB7 stopped";
    if (!m_saved.empty())
        text += " \xC2\xB7 " + m_saved;
    m_progress->SetLabel(wxControl::EscapeMnemonics(dkBytesToText(text)));
}

void dkCheckWin::UpdateButtons()
{
    FindWindow(ID_CHECK_ALL)->Enable(!m_running);
    FindWindow(ID_CHECK_SELECTED)->Enable(!m_running);
    FindWindow(ID_CHECK_AGAIN)->Enable(!m_running && m_answered < m_proxies.size());
    FindWindow(ID_CHECK_STOP)->Enable(m_running);
}

void dkCheckWin::OnEstimateTimer(wxTimerEvent&)
{
    if (m_running)
        ShowProgress();
}

void dkCheckWin::ShowCounts()
{
    m_counts->SetLabel(wxControl::EscapeMnemonics(dkBytesToText(dkVerdictCountsText(m_verdictCounts))));
    m_shown->SetLabel(dkBytesToText(dkGroupedNumber(m_order.size()) + " of " + dkGroupedNumber(m_results.size()) +
                                    " shown"));
    m_shown->GetContainingSizer()->Layout();
}

void dkCheckWin::OnColumnClick(wxListEvent& event)
{
    const int column = event.GetColumn();
    if (column < 0 || column >= CHECK_COLUMNS)
        return;
    m_sort.SortBy(column, column == m_sort.Column() && !m_sort.Descending());
    m_list->ShowSortIndicator(column, !m_sort.Descending());
    ShowAgain();
}

void dkCheckWin::ShowAgain()
{
    m_order.clear();
    for (size_t at = 0; at < m_results.size(); ++at)
        if (dkCheckFilterPasses(m_filter, m_proxies[m_results[at].index], m_results[at]))
            m_order.push_back(at);
    std::sort(m_order.begin(), m_order.end(), [this](size_t a, size_t b) { return ShownBefore(a, b); });
    m_list->SetItemCount(static_cast<long>(m_order.size()));
    if (!m_order.empty())
        m_list->RefreshItems(0, static_cast<long>(m_order.size()) - 1);
    m_list->Refresh();
    ShowCounts();
}

wxArrayString dkCheckWin::FilterChoices()
{
    wxArrayString choices;
    choices.Add("all");
    choices.Add("answered");
    choices.Add("did not answer");
    for (dkVerdict verdict : ALL_VERDICTS)
        if (!dkVerdictIsAnswering(verdict))
            choices.Add(dkVerdictText(verdict));
    return choices;
}

dkCheckFilter dkCheckWin::FilterOfChoice(int choice)
{
    dkCheckFilter filter;
    if (choice == 1)
        filter.show = dkCheckFilter::Show::Answered;
    else if (choice == 2)
        filter.show = dkCheckFilter::Show::NotAnswered;
    int verdictChoice = 3;
    for (dkVerdict verdict : ALL_VERDICTS) {
        if (dkVerdictIsAnswering(verdict))
            continue;
        if (choice == verdictChoice++) {
            filter.show = dkCheckFilter::Show::Verdict;
            filter.verdict = verdict;
        }
    }
    return filter;
}

void dkCheckWin::OnFilterChanged(wxCommandEvent&)
{
    m_filter = FilterOfChoice(m_filterShow->GetSelection());
    m_filter.text = dkTextToBytes(m_filterText->GetValue());
    ShowAgain();
}

void dkCheckWin::OnColumnDragged(wxListEvent& event)
{
    if (event.GetColumn() == CHECK_COL_REPLY)
        m_replySized = true;
    event.Skip();
}

void dkCheckWin::FitReplyColumn()
{
    // The widest first line among the rows shown first, within reason: a reply line
    // can be long, and measuring every one of 100,000 would keep the window busy.
    const int MOST = 600;
    const size_t MEASURED = 2000;
    if (m_replySized)
        return;
    int width = m_list->GetColumnWidth(CHECK_COL_REPLY);
    const wxString title = COLUMNS[CHECK_COL_REPLY].title;
    for (size_t at = 0; at < m_order.size() && at < MEASURED && width < MOST; ++at)
        width = std::max(width, m_list->GetTextExtent(CellText(static_cast<long>(at), CHECK_COL_REPLY)).GetWidth() +
                                    dkCheckResultList::TEXT_MARGIN);
    m_list->SetColumnWidth(CHECK_COL_REPLY, std::min(width, MOST));
}

std::vector<dkCheckResult> dkCheckWin::ShownResults() const
{
    std::vector<dkCheckResult> shown;
    shown.reserve(m_order.size());
    for (size_t at : m_order)
        shown.push_back(m_results[at]);
    return shown;
}

void dkCheckWin::OnResultActivated(wxListEvent& event)
{
    const long position = event.GetIndex();
    dkAuWin* transfer = m_owner->GetTransferPage();
    if (position < 0 || static_cast<size_t>(position) >= m_order.size() || !transfer)
        return;
    const dkCheckResult& result = m_results[m_order[static_cast<size_t>(position)]];
    const dkProxy& proxy = m_proxies[result.index];
    const int64_t timeoutMs =
        m_options.timeoutMs > 0 ? m_options.timeoutMs : 1000 * int64_t{dkCheckTargetFromProxy(proxy).timeoutSeconds};
    transfer->ShowCheckedExchange(CellText(position, CHECK_COL_IPNR) + ", port " + CellText(position, CHECK_COL_PORT),
                                  timeoutMs, dkCheckTunnelText(m_request, result),
                                  dkCheckRequestBytes(m_request, proxy.m_KeepAlive), result.reply);
    wxNotebook* notebook = m_owner->GetNotebook();
    notebook->SetSelection(static_cast<size_t>(notebook->FindPage(transfer)));
}

void dkCheckWin::OnSaveAnswering(wxCommandEvent&)
{
    // The answering rows the filter shows; when it hides every one of them, the user
    // may have all the check's answering rows instead.
    bool all = false;
    if (m_answered > 0 && dkAnsweringProxies(m_proxies, ShownResults()).empty()) {
        const wxString question =
            m_answered == 1 ? wxString("The filter hides the check's only answering proxy. Save it anyway?")
                            : wxString::Format("The filter hides all %s answering proxies of the check. Save all of "
                                               "them anyway?",
                                               dkGroupedNumber(m_answered));
        if (wxMessageBox(question, "kalvor", wxYES_NO | wxCENTRE) != wxYES) {
            m_saved = "no answering proxies saved: the filter hides them";
            ShowProgress();
            return;
        }
        all = true;
    }
    // A name ending in .txt gives a text list, any other the XML list.
    wxFileDialog dialog(this, "Save answering proxies as", wxGetCwd(), "answering.xml",
                        "XML files ( *.xml )|*.xml|Text lists ( *.txt )|*.txt", wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const std::vector<dkProxy> answering = dkAnsweringProxies(m_proxies, all ? m_results : ShownResults());
    dkLogCapture capture;
    if (!dkWriteProxyList(dialog.GetPath(), answering)) {
        Message(dkWriteFailureText("The proxy list", dialog.GetPath(), capture.Text()));
        return;
    }
    ShowSaved(answering.size(), answering.size() == 1 ? "answering proxy" : "answering proxies", dialog.GetPath());
}

void dkCheckWin::ShowSaved(size_t rows, const char* what, const wxString& path)
{
    m_saved = dkGroupedNumber(rows) + " " + what + " saved to " + dkTextToBytes(path);
    ShowProgress();
}

void dkCheckWin::OnSaveResults(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Save results as", wxGetCwd(), "results.csv", "CSV files ( *.csv )|*.csv", wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The rows shown, in the order shown.
    const std::vector<dkCheckResult> shown = ShownResults();
    dkLogCapture capture;
    if (!dkWriteFileAtomically(dialog.GetPath(), dkCheckResultsCsv(m_proxies, shown))) {
        Message(dkWriteFailureText("The results", dialog.GetPath(), capture.Text()));
        return;
    }
    ShowSaved(shown.size(), shown.size() == 1 ? "row" : "rows", dialog.GetPath());
}
