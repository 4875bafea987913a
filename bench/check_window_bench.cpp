// The window during a live check: 10,000 rows of the List page pointing at a loopback
// peer that answers each request at once, checked from the Check page ("Check all",
// 64 at once, as the page starts). Meanwhile a 10 ms timer of the window notes how
// late each of its ticks comes; the 99th percentile and the worst are reported in
// microseconds beside the time of the whole check. The same for an HTTPS check of
// 2,000 rows: the Host field "https://localhost", every row a loopback peer that
// opens the tunnel itself and speaks TLS inside it, its test CA trusted as a user
// trusts one (the panel's CA file).

#include "ui_bench.h"

#include "bench_peer.h"
#include "bench_tls_peer.h"

#include "app/frame_ui.h"
#include "base/byte_text.h"
#include "check/check_page_ui.h"
#include "check/check_report.h"
#include "check/check_results.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_list_ui.h"
#include "support/test_pki.h"

#include <wx/evtloop.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int TICK_MS = 10;

void FillList(dkBenchWindow& window, int rows, uint16_t port)
{
    dkProxyList list;
    const wxString portText = wxString::Format("%d", static_cast<int>(port));
    for (int i = 0; i < rows; ++i) {
        const dkProxy proxy(wxString::Format("peer %d", i), "127.0.0.1", portText, 80);
        list.Add(&proxy);
    }
    window.List()->FillFromList(&list);
}

// Runs one check to its end inside an event loop, as the program runs, and appends
// the lateness of every tick of the timer (microseconds) to late.
void CheckWithTicker(dkCheckWin* page, std::vector<double>* late)
{
    wxEventLoop loop;
    wxTimer ticker;
    Clock::time_point last = Clock::now();
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        late->push_back(std::max(0.0, std::chrono::duration<double, std::micro>(now - last).count() - TICK_MS * 1000.0));
        last = now;
        if (!page->IsRunning())
            loop.ScheduleExit();
    });
    page->CallAfter([&] {
        last = Clock::now();
        ticker.Start(TICK_MS);
        wxCommandEvent click(wxEVT_BUTTON, ID_CHECK_ALL);
        wxWindow* button = page->FindWindow(ID_CHECK_ALL);
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    });
    loop.Run();
    ticker.Stop();
}

// Checks `rows` rows pointing at port from the Check page, every iteration, and
// reports the timer's lateness as counters.
void MeasureCheckWindow(benchmark::State& state, dkBenchWindow& window, int rows, uint16_t port)
{
    FillList(window, rows, port);
    dkCheckWin* page = window.Panel()->GetCheckPage();
    wxNotebook* notebook = window.Panel()->GetNotebook();
    notebook->SetSelection(static_cast<size_t>(notebook->FindPage(page)));
    dkBenchFlush();

    std::vector<double> late;
    for (auto _ : state) {
        CheckWithTicker(page, &late);
        state.PauseTiming();
        dkBenchFlush();
        state.ResumeTiming();
    }
    const wxString done = dynamic_cast<wxStaticText*>(page->FindWindow(ID_CHECK_PROGRESS))->GetLabelText();
    const size_t all = static_cast<size_t>(rows);
    // What the check took and its rate follow.
    const wxString expected = dkBytesToText(dkCheckProgressLine(all, all, all, -1) + " \xC2\xB7 ");
    if (!done.StartsWith(expected) || late.empty()) {
        state.SkipWithError(("the check did not end with every row answered: " + done).utf8_string().c_str());
        return;
    }
    std::sort(late.begin(), late.end());
    state.counters["late_p99_us"] = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    state.counters["late_max_us"] = late.back();
    state.counters["ticks"] = static_cast<double>(late.size());
}

void BM_CheckWindowResponsive(benchmark::State& state)
{
    dkBenchPeer peer(dkBenchReply(300));
    dkBenchWindow window;
    MeasureCheckWindow(state, window, static_cast<int>(state.range(0)), peer.Port());
}

void BM_CheckWindowHttps(benchmark::State& state)
{
    dkTestPki pki;
    dkBenchTlsPeer peer(pki.Good().cert, pki.Good().key, dkBenchReply(300));
    dkBenchWindow window;
    if (!peer.Listening() || !window.SetHostField("https://localhost") ||
        !window.Panel()->TrustCaFile(pki.CaFile()).empty()) {
        state.SkipWithError("cannot set up the HTTPS check");
        return;
    }
    MeasureCheckWindow(state, window, static_cast<int>(state.range(0)), peer.Port());
}

} // namespace

void dkRegisterCheckBenchmarks()
{
    const int rows = dkBenchSmoke() ? 1000 : 10000;
    benchmark::RegisterBenchmark("check_window", BM_CheckWindowResponsive)
        ->Arg(rows)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("check_window_https", BM_CheckWindowHttps)
        ->Arg(dkBenchSmoke() ? 50 : 2000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
