#include "support/ui_support.h"

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// The beginnings of Pango's public structures, as far as they are read here; they
// are declared in pango.h and part of the library's binary interface.
struct PangoAnalysisHead
{
    void* shapeEngine;
    void* langEngine;
    void* font;
    uint8_t level;
    uint8_t gravity;
    uint8_t flags;
    uint8_t script;
};
struct PangoItemHead
{
    int offset; // in bytes, into the layout's text
    int length;
    int numChars;
    PangoAnalysisHead analysis;
};
struct PangoGlyphItemHead
{
    PangoItemHead* item;
};
// PANGO_ANALYSIS_FLAG_IS_ELLIPSIS: the run is the "…" put in place of what was cut.
const uint8_t PANGO_RUN_IS_ELLIPSIS = 1 << 1;

// A function of the toolkit's libraries, loaded already, looked up by name.
template <class Function>
Function Library(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

} // namespace

int dkExpectFile::OnInvoked(wxFileDialog* dlg) const
{
    dlg->SetPath(m_path);
    // The dialog may take up the path only once events have run. The result is not checked: after
    // two seconds the answer is given anyway.
    dkWaitUntil([&] { return dlg->GetPath() == m_path; }, 2000);
    return m_id;
}

int dkMessageRecorder::Enter(wxDialog* dialog)
{
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        m_messages.push_back(box->GetMessage());
        return wxID_OK;
    }
    // wxID_NONE lets the dialog go on to the next hook or be shown; any other value answers it
    // unseen.
    return wxID_NONE;
}

void dkRunEventLoopFor(int ms)
{
    wxEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
    timer.StartOnce(ms);
    loop.Run();
}

bool dkWaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        // One last look, as the condition may have come true during the final sleep.
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        wxYield();
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void dkFlushEvents()
{
    wxYield();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    // Idle handlers may queue new events, so the queue is emptied once more.
    wxTheApp->ProcessPendingEvents();
}

std::vector<long> dkSelectedRows(const wxListCtrl* list)
{
    std::vector<long> rows;
    for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    return rows;
}

wxWindow* dkListHeader(const wxListCtrl* list)
{
    wxWindow* top = nullptr;
    for (wxWindow* child : list->GetChildren())
        if (!top || child->GetPosition().y < top->GetPosition().y)
            top = child;
    return top;
}

dkTempWorkDir::dkTempWorkDir()
{
    m_previous = wxGetCwd();
    // mkdtemp writes the final name into this array, so it must be writable.
    char pattern[] = "/tmp/relayprober-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made ? wxString::FromUTF8(made) : wxString();
    if (!m_path.empty())
        wxSetWorkingDirectory(m_path);
}

dkTempWorkDir::~dkTempWorkDir()
{
    // Leaves the directory before deleting it, so the process does not stay in one that is gone.
    wxSetWorkingDirectory(m_previous);
    if (!m_path.empty())
        wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE);
}

wxString dkTempWorkDir::File(const wxString& name) const
{
    return m_path + "/" + name;
}

bool dkRequestCloseAsWindowManager(wxTopLevelWindow* window)
{
    // GTK is already loaded by the toolkit; its function is looked up at run time so
    // the tests need no GTK headers of their own.
    static const auto s_close = Library<void (*)(void*)>("gtk_window_close");
    if (!s_close || !window || !window->GetHandle())
        return false;
    s_close(window->GetHandle());
    return true;
}

wxRect dkVisibleRect(wxWindow* window)
{
    static const auto s_mapped = Library<int (*)(void*)>("gtk_widget_get_mapped");
    if (!s_mapped || !window || !window->GetHandle() || !window->IsShownOnScreen() || !s_mapped(window->GetHandle()))
        return wxRect();
    wxRect visible = window->GetScreenRect();
    for (wxWindow* parent = window->GetParent(); parent && !visible.IsEmpty(); parent = parent->GetParent()) {
        visible.Intersect(wxRect(parent->ClientToScreen(wxPoint(0, 0)), parent->GetClientSize()));
        if (parent->IsTopLevel())
            break;
    }
    return visible;
}

std::string dkLabelTextAsDrawn(wxWindow* label)
{
    static const auto s_layout = Library<void* (*)(void*)>("gtk_label_get_layout");
    static const auto s_text = Library<const char* (*)(void*)>("pango_layout_get_text");
    static const auto s_iter = Library<void* (*)(void*)>("pango_layout_get_iter");
    static const auto s_run = Library<PangoGlyphItemHead* (*)(void*)>("pango_layout_iter_get_run_readonly");
    static const auto s_nextRun = Library<int (*)(void*)>("pango_layout_iter_next_run");
    static const auto s_free = Library<void (*)(void*)>("pango_layout_iter_free");
    if (!s_layout || !s_text || !s_iter || !s_run || !s_nextRun || !s_free || !label || !label->GetHandle())
        return std::string();
    void* layout = s_layout(label->GetHandle());
    const std::string text = s_text(layout);
    std::string drawn;
    void* iter = s_iter(layout);
    do {
        const PangoGlyphItemHead* run = s_run(iter);
        if (!run) // the end of a line
            continue;
        const PangoItemHead& item = *run->item;
        if (item.analysis.flags & PANGO_RUN_IS_ELLIPSIS)
            drawn += "\u2026";
        else
            drawn += text.substr(static_cast<size_t>(item.offset), static_cast<size_t>(item.length));
    } while (s_nextRun(iter));
    s_free(iter);
    return drawn;
}
