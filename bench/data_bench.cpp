// The Data page with a large data file: load the file through the SOAP page and send
// it to a loopback peer, until the window is idle again. Before the first timing of a
// size, one send is checked byte for byte against what the peer received.
// The floor it is compared with: a bare multi-line text control, alone in a frame of
// the same size, given the same text and read back once.

#include "ui_bench.h"

#include "bench_files.h"
#include "bench_peer.h"

#include "base/byte_text.h"
#include "base/data_file.h"
#include "exchange/panel_ui.h"
#include "exchange/transfer_page_ui.h"
#include "request/soap_page_ui.h"

#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <set>

namespace {

const char* const HOST = "127.0.0.10";
const char* const PATH = "log/zqpost.pl";

// The request the program must write for this body (CR already removed).
std::string ExpectedRequest(const std::string& body)
{
    return std::string("POST http://") + HOST + "/" + PATH + " HTTP/1.1" +
           "\nContent-Type: application/x-www-form-urlencoded" + "\nAccept: text/text, text/html, text/xml" +
           "\nAccept-Language: de, en" + "\nAccept-Charset: utf-8" + "\nUser-Agent: Mozilla/4.0" + "\nHost: " +
           HOST + "\nContent-Length: " + std::to_string(body.size()) + "\nProxy-Connection: Keep-Alive" +
           "\nKeep-Alive: 300" + "\n\n" + body + "\n\n";
}

void BM_LoadSend(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string name = "data-" + std::to_string(size) + ".txt";
    const std::string bytes = dkBenchDataFile(size);
    dkBenchWriteFile(dkBenchDir() + "/" + name, bytes);
    std::string body = bytes;
    body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());

    dkBenchPeer peer(dkBenchReply(300));
    dkBenchWindow window;
    if (!window.ConnectTo(peer.Port(), HOST)) {
        state.SkipWithError("cannot connect to the loopback peer");
        return;
    }
    dkSoaWin* soap = window.Panel()->GetSoapPage();
    const wxString dir = wxString::FromUTF8(dkBenchDir());
    // A text control keeps a value equal to the one it holds without a word, so every
    // timing starts from the window as it opens: short texts, the List page in front.
    auto reset = [&] {
        wxString shortText = "Nr=12345&Daten=QWERTZU";
        window.Panel()->DataText(shortText, true);
        window.Panel()->GetTransferPage()->ClearTexts();
        window.Panel()->GetNotebook()->SetSelection(0);
        dkBenchFlush();
    };
    auto loadAndSend = [&] {
        soap->SetDataFileName(wxString::FromUTF8(name));
        soap->LoadDataFile(dir);
        window.PressSend();
        dkBenchFlush();
    };

    // Once per size and run: a send outside the timing, checked byte for byte.
    static std::set<size_t> checked;
    if (checked.insert(size).second) {
        peer.Record(true);
        loadAndSend();
        peer.Record(false);
        if (peer.LastRequest() != ExpectedRequest(body)) {
            state.SkipWithError("the peer did not receive the exact request");
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        loadAndSend();
    }
}

void BM_Floor(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    // The text the Data page gets from the same file, made before the timing.
    const wxString text = dkBytesToText(dkDataFromFileBytes(dkBenchDataFile(size)));
    auto* frame = new wxFrame(nullptr, wxID_ANY, "floor", wxDefaultPosition, wxSize(710, 500));
    auto* control = new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    frame->Show(true);
    dkBenchFlush();
    for (auto _ : state) {
        state.PauseTiming();
        control->SetValue("Nr=12345&Daten=QWERTZU");
        dkBenchFlush();
        state.ResumeTiming();
        control->SetValue(text);
        dkBenchFlush();
        const wxString back = control->GetValue();
        if (back.length() != text.length()) {
            state.SkipWithError("the text control did not give the text back");
            break;
        }
    }
    frame->Destroy();
    dkBenchFlush();
}

} // namespace

void dkRegisterDataBenchmarks()
{
    auto* b = benchmark::RegisterBenchmark("data/load_send", BM_LoadSend);
    if (dkBenchSmoke())
        b->Arg(64 * 1024);
    else
        b->Arg(1000 * 1000)->Arg(10 * 1000 * 1000);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    auto* floor = benchmark::RegisterBenchmark("data/floor", BM_Floor);
    floor->Arg(dkBenchSmoke() ? 64 * 1024 : 10 * 1000 * 1000);
    floor->Unit(benchmark::kMillisecond)->UseRealTime();
}
