// The Data page with a large data file: load the file through the SOAP page and send
// it to a loopback peer, until the window is idle again. Before the first timing of a
// size, one send is checked byte for byte against what the peer received.

#include "ui_bench.h"

#include "bench_files.h"
#include "bench_peer.h"

#include "exchange/panel_ui.h"
#include "request/soap_page_ui.h"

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
    for (auto _ : state)
        loadAndSend();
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
}
