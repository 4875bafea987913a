#pragma once

#include "base/lazy_page_ui.h"
#include "check/check_engine.h"
#include "check/check_results.h"
#include "proxies/proxy.h"

#include <wx/arrstr.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

class dkPanel;
class dkCheckResultList;
class dkStatusLine;
class wxBoxSizer;
class wxCheckBox;
class wxChoice;
class wxCollapsiblePane;
class wxCollapsiblePaneEvent;
class wxGauge;
class wxListEvent;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

enum {
    ID_CHECK_PAGE = 1400,
    ID_CHECK_ALL = 1401,
    ID_CHECK_SELECTED = 1402,
    ID_CHECK_STOP = 1403,
    ID_CHECK_CONCURRENCY = 1404,
    ID_CHECK_TIMEOUT = 1405,
    ID_CHECK_EXPECT = 1406,
    ID_CHECK_GAUGE = 1407,
    ID_CHECK_PROGRESS = 1408,
    ID_CHECK_RESULTS = 1409,
    ID_CHECK_SAVE_ANSWERING = 1410,
    ID_CHECK_SAVE_RESULTS = 1411,
    ID_CHECK_DETECT_KIND = 1412,
    // The filter bar above the results and the line of counts.
    ID_CHECK_FILTER_SHOW = 1420,
    ID_CHECK_FILTER_TEXT = 1421,
    ID_CHECK_SHOWN = 1422,
    ID_CHECK_COUNTS = 1423,
    ID_CHECK_ESTIMATE_TIMER = 1424,
    ID_CHECK_AGAIN = 1430,
    ID_CHECK_WILL_SEND = 1431,
    ID_CHECK_HOST_WARNING = 1432,
    // The fold that holds the options and the line on what a check would send.
    ID_CHECK_OPTIONS = 1433,
    ID_CHECK_CONNECT_TIMEOUT = 1440,
};

// The "Check" page: sends the request "Send" would write through every proxy of the
// List page, or the selected ones, many at once, and shows each proxy's verdict and
// times as they come, on this page and as the List page's row pictures. Its controls
// are made when it is first shown or handed out (dkPanel::GetCheckPage).
class dkCheckWin : public dkLazyPage
{
public:
    dkCheckWin(wxWindow* parent, dkPanel* owner);
    ~dkCheckWin() override;

    // From "Check all" or "Check selected" until the check has ended or was stopped.
    bool IsRunning() const { return m_running; }
    // Ends a running check at once, closing every connection; the results so far stay.
    void StopCheck();

    // The text of a cell of the results list, at a position in the order shown.
    wxString CellText(long position, long column) const;
    // The entries of the filter's "Show" choice, in order: "all", "answered", "did
    // not answer", then every other verdict; and the filter each stands for.
    static wxArrayString FilterChoices();
    static dkCheckFilter FilterOfChoice(int choice);
    // The options the last check was started with.
    const dkCheckOptions& LastOptions() const { return m_options; }
    // The List page rows (in order) whose result is a verdict other than "answered";
    // rows the check did not reach are not among them. False, with what to tell the
    // user in *why, when there are none or the results no longer name the List page's
    // rows (rows came or went since the check).
    bool RowsNotAnswering(std::vector<long>* rows, wxString* why) const;
    // Says what a check would send now and warns of a Host that is this machine; the
    // panel calls it whenever the mode or the Host or Request field changes.
    void ShowWillSend();

private:
    void Build() override;
    void OnCheckAll(wxCommandEvent& event);
    void OnCheckSelected(wxCommandEvent& event);
    void OnCheckAgain(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnSaveAnswering(wxCommandEvent& event);
    void OnSaveResults(wxCommandEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnResultActivated(wxListEvent& event);
    void OnColumnDragged(wxListEvent& event);
    void OnFilterChanged(wxCommandEvent& event);
    void OnEstimateTimer(wxTimerEvent& event);
    void OnOptionsFolded(wxCollapsiblePaneEvent& event);

    void StartCheck(const std::vector<long>& rows);
    // Checks these proxies of the last check (indexes into m_proxies, in order) again:
    // their new results replace their old ones, the others' results stay.
    void CheckAgain(const std::vector<size_t>& again);
    // Starts the engine with the request of the panel's fields; false after telling
    // the user why it cannot.
    bool Launch(std::vector<dkCheckTarget> targets, const dkCheckOptions& options);
    // Whether each proxy of the last check answered, did not, or was not reached.
    enum class Reached : uint8_t { No, Answered, NotAnswered };
    std::vector<Reached> ReachedByProxy() const;
    // False, after telling the user, when rows came or went since the last check.
    bool ResultsStillNameRows();
    // The proxies (indexes into m_proxies, in order) of the results selected.
    std::vector<size_t> SelectedProxies() const;
    // False, after telling the user why, when a field does not hold a usable value.
    bool ReadOptions(dkCheckOptions* options);
    // Runs on the worker thread: only asks the window to come for the results.
    void WakeWindow();
    void OnResultsWaiting();
    // Takes the results waiting in the engine onto the page and the List page.
    bool TakeResults();
    // Puts results on the page and their pictures on the List page's rows.
    void AddResults(std::vector<dkCheckResult> batch);
    void Finish(bool stopped);
    void ShowProgress();
    // Says in the progress line that a save wrote so many rows there.
    void ShowSaved(size_t rows, const char* what, const wxString& path);
    void UpdateButtons();
    // Whether the result at a comes before the one at b in the order chosen.
    bool ShownBefore(size_t a, size_t b) const { return m_sort.Before(a, b); }
    // The order shown made again from every result, after the filter or the sort changed.
    void ShowAgain();
    // The shown count and the counts per verdict.
    void ShowCounts();
    // Puts the warning of a Host that is this machine where the Options row leaves room.
    void PlaceHostWarning();
    // Widens the Reply column to its text once, unless the user sized it.
    void FitReplyColumn();
    // The results shown, in the order shown.
    std::vector<dkCheckResult> ShownResults() const;
    void Message(const wxString& text);
    bool RequestRefused();

    dkPanel* m_owner;
    wxSpinCtrl* m_concurrency = nullptr;
    wxTextCtrl* m_timeout = nullptr;
    wxTextCtrl* m_connectTimeout = nullptr;
    wxTextCtrl* m_expect = nullptr;
    wxCheckBox* m_detectKind = nullptr;
    wxCollapsiblePane* m_optionsFold = nullptr;
    wxBoxSizer* m_optionsRow = nullptr;
    wxGauge* m_gauge = nullptr;
    dkStatusLine* m_progress = nullptr;
    dkStatusLine* m_willSend = nullptr;
    dkStatusLine* m_hostWarning = nullptr;
    dkStatusLine* m_counts = nullptr;
    wxChoice* m_filterShow = nullptr;
    wxTextCtrl* m_filterText = nullptr;
    wxStaticText* m_shown = nullptr;
    dkCheckResultList* m_list = nullptr;

    // The check's proxies in list order, the List page row of each, and its request.
    std::vector<dkProxy> m_proxies;
    std::vector<long> m_rows;
    // The List page's RowsVersion when m_rows were read.
    uint64_t m_rowsVersion = 0;
    // While proxies are checked again: the engine's n-th target is m_proxies[m_again[n]],
    // and their old results wait in m_setAside, put back for those a Stop leaves unchecked.
    std::vector<size_t> m_again;
    std::vector<dkCheckResult> m_setAside;
    dkCheckRequest m_request;
    dkCheckOptions m_options;
    // The results in the order they came, and the ones the filter lets through in the
    // order they are shown in (positions in m_results; see dkCheckOrder).
    std::vector<dkCheckResult> m_results;
    std::vector<size_t> m_order;
    dkCheckOrder m_sort{m_proxies, m_results};
    dkCheckFilter m_filter;
    size_t m_answered = 0;
    dkVerdictCounts m_verdictCounts{};
    // Follows the running check for its estimate; the results it has taken.
    std::unique_ptr<dkCheckEta> m_eta;
    size_t m_taken = 0;
    wxTimer m_estimateTimer;
    // What the last save wrote, shown after the progress until the next check.
    std::string m_saved;
    // The user sized the Reply column: it keeps that size.
    bool m_replySized = false;
    std::chrono::steady_clock::time_point m_started;
    double m_seconds = 0;
    bool m_running = false;
    bool m_stopped = false;
    // Set while a call to OnResultsWaiting is queued, so the worker queues one at most.
    std::atomic<bool> m_wakeQueued{false};
    // Last: its worker calls WakeWindow, so it must go before everything else.
    dkCheckEngine m_engine;

    wxDECLARE_EVENT_TABLE();
};
