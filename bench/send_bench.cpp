// The whole "Send" of the main panel with a list of 10,000 rows: clear the Transfer
// page, compose, hand the exchange to the connection's thread, exchange with a
// loopback peer there, take its end back in the window (a pending event of the
// panel), fill the Transfer page, mark the row (the last one), bring the Transfer page
// to the front and report; the message box is answered by the testing hook. The
// repaint afterwards is not timed. DoSend to its end is also timed alone, without the
// click, to show where the time goes.

#include "ui_bench.h"

#include "bench_files.h"
#include "bench_peer.h"

#include "app/frame_ui.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_list_ui.h"


namespace {

// The main window with its list read from a file of `rows` entries, connected to the
// peer; false (and the benchmark skipped) when that fails.
bool Prepare(benchmark::State& state, dkBenchWindow& window, const dkBenchPeer& peer, int rows)
{
    window.Frame()->LoadList(wxString::FromUTF8(dkBenchListPath(rows)));
    dkBenchFlush();
    if (!window.ConnectTo(peer.Port(), "127.0.0.10")) {
        state.SkipWithError("cannot connect to the loopback peer");
        return false;
    }
    return true;
}

bool LastRowAnswered(dkBenchWindow& window, int rows)
{
    wxListItem item;
    item.SetId(rows - 1);
    item.SetMask(wxLIST_MASK_IMAGE);
    window.List()->GetItem(item);
    return item.GetImage() == IMAGE_ANSWERED;
}

void BM_WholeSend(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    dkBenchPeer peer(dkBenchReply(300));
    dkBenchWindow window;
    if (!Prepare(state, window, peer, rows))
        return;
    for (auto _ : state) {
        window.PressSend();
        state.PauseTiming();
        dkBenchFlush();
        state.ResumeTiming();
    }
    if (dkBenchLastMessage() != " 300 bytes recieved !" || !LastRowAnswered(window, rows))
        state.SkipWithError(("the send did not come back as expected: " + dkBenchLastMessage()).utf8_string().c_str());
}

// The part of the Send that is the exchange with its immediate results: compose,
// exchange, the hand-off to and from the connection's thread, the Transfer page's
// two texts and MarkProxy (dkPanel::DoSend to its end).
void BM_DoSend(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    dkBenchPeer peer(dkBenchReply(300));
    dkBenchWindow window;
    if (!Prepare(state, window, peer, rows))
        return;
    for (auto _ : state) {
        window.Panel()->DoSend();
        window.WaitForExchange();
        if (window.Panel()->LastSendBytes() != 300) {
            state.SkipWithError("the exchange did not bring back 300 bytes");
            break;
        }
        state.PauseTiming();
        dkBenchFlush();
        state.ResumeTiming();
    }
    if (!LastRowAnswered(window, rows))
        state.SkipWithError("the row of the peer was not marked");
}

} // namespace

void dkRegisterSendBenchmarks()
{
    const int rows = dkBenchSmoke() ? 1000 : 10000;
    benchmark::RegisterBenchmark("send/whole", BM_WholeSend)->Arg(rows)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("send/do_send", BM_DoSend)->Arg(rows)->Unit(benchmark::kMicrosecond)->UseRealTime();
}
