// Large proxy lists on the List page of the real main window: read and show, import a
// text list of the same proxies and show it, write, delete row 0 and undo, mark the
// last row; beside them the bare parse of the same
// file with the toolkit's XML reader, the List page's own shares of reading (fill) and
// writing (store), and a copy of the file's bytes as the machine's own measure of
// linear growth. Every operation that changes the window ends with it idle again.

#include "ui_bench.h"

#include "bench_files.h"

#include "app/frame_ui.h"
#include "proxies/proxy_file.h"
#include "proxies/proxy_list_ui.h"

#include <wx/xml/xml.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<int> Sizes()
{
    if (dkBenchSmoke())
        return {1000};
    return {1000, 10000, 100000};
}

void BM_Parse(benchmark::State& state)
{
    const wxString path = wxString::FromUTF8(dkBenchListPath(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        wxXmlDocument document;
        if (!document.Load(path, "UTF-8", wxXMLDOC_NONE)) {
            state.SkipWithError("the list file does not parse");
            break;
        }
    }
}

// A reference for what growing linearly can mean on the machine: the cheapest pass
// over as much fresh memory as the file has bytes, a copy of them.
void BM_CopyBytes(benchmark::State& state)
{
    std::ifstream in(dkBenchListPath(static_cast<int>(state.range(0))), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) {
        std::string copy = bytes;
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_ReadShow(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const wxString path = wxString::FromUTF8(dkBenchListPath(n));
    dkBenchWindow window;
    for (auto _ : state) {
        window.Frame()->LoadList(path);
        dkBenchFlush();
    }
    if (window.List()->GetItemCount() != n)
        state.SkipWithError("the list does not show every entry");
}

// File > "Import list.." without its dialog: the n proxies of a text list appended to
// an empty List page and shown, against reading them from the list file (read_show).
void BM_ImportShow(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const wxString path = wxString::FromUTF8(dkBenchTextListPath(n));
    dkBenchWindow window;
    for (auto _ : state) {
        state.PauseTiming();
        window.List()->DeleteAllItems();
        dkBenchFlush();
        state.ResumeTiming();
        if (!window.Frame()->ImportList(path).empty()) {
            state.SkipWithError("the import left lines out");
            break;
        }
        dkBenchFlush();
    }
    if (window.List()->GetItemCount() != n)
        state.SkipWithError("the list does not show every proxy");
}

// A window whose List page shows the n entries of a list file.
struct LoadedWindow : dkBenchWindow
{
    explicit LoadedWindow(int n) { Frame()->LoadList(wxString::FromUTF8(dkBenchListPath(n))); dkBenchFlush(); }
};

// The List page's own share of reading: n rows replaced by the n records the file gave.
void BM_Fill(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    LoadedWindow window(n);
    dkXFile file;
    file.LoadProxies(wxString::FromUTF8(dkBenchListPath(n)));
    std::vector<dkProxy> records;
    for (const dkProxy* proxy = file.GetProxyList()->GetNext(true); proxy; proxy = file.GetProxyList()->GetNext(false))
        records.push_back(*proxy);
    dkProxyList staging;
    for (auto _ : state) {
        state.PauseTiming();
        for (const dkProxy& record : records)
            staging.Add(&record);
        state.ResumeTiming();
        window.List()->FillFromList(&staging);
        dkBenchFlush();
    }
    if (window.List()->GetItemCount() != n)
        state.SkipWithError("the list does not show every record");
}

void BM_Write(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    LoadedWindow window(n);
    const wxString out = wxString::FromUTF8(dkBenchDir() + "/written.xml");
    for (auto _ : state) {
        if (!window.Frame()->SaveList(out)) {
            state.SkipWithError("the list could not be written");
            break;
        }
        dkBenchFlush();
    }
}

// The List page's own share of writing: a record made of every row for the file.
void BM_Store(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    LoadedWindow window(n);
    dkProxyList staging;
    for (auto _ : state) {
        if (window.List()->StoreToList(&staging) != n) {
            state.SkipWithError("not every row was stored");
            break;
        }
        state.PauseTiming();
        staging.Clear();
        state.ResumeTiming();
    }
}

void BM_DeleteUndo(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    LoadedWindow window(n);
    dkListCtrl* list = window.List();
    const wxString first = list->GetItemText(0);
    for (auto _ : state) {
        list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        window.ListCommand(ID_DELETE);
        window.Frame()->Undo();
        dkBenchFlush();
    }
    if (list->GetItemCount() != n || list->GetItemText(0) != first)
        state.SkipWithError("delete and undo did not give the list back");
}

void BM_MarkLast(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    LoadedWindow window(n);
    dkListCtrl* list = window.List();
    const wxString hostPort = wxString(BENCH_LAST_ADDRESS) + ":3128";
    bool ok = true;
    for (auto _ : state) {
        if (list->MarkProxy(hostPort, ok, "") != n - 1) {
            state.SkipWithError("MarkProxy did not find the last row");
            break;
        }
        ok = !ok;
        dkBenchFlush();
    }
}

} // namespace

void dkRegisterListBenchmarks()
{
    struct Entry
    {
        const char* name;
        void (*function)(benchmark::State&);
    };
    for (const Entry& e : {Entry{"list/copy_bytes", BM_CopyBytes}, Entry{"list/parse", BM_Parse},
                           Entry{"list/read_show", BM_ReadShow}, Entry{"list/import_show", BM_ImportShow},
                           Entry{"list/fill", BM_Fill}, Entry{"list/write", BM_Write},
                           Entry{"list/store", BM_Store}, Entry{"list/delete_undo", BM_DeleteUndo},
                           Entry{"list/mark_last", BM_MarkLast}}) {
        auto* b = benchmark::RegisterBenchmark(e.name, e.function);
        for (int n : Sizes())
            b->Arg(n);
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}
