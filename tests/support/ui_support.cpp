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
#include <cstdlib>
#include <thread>

int dkExpectFile::OnInvoked(wxFileDialog* dlg) const
{
    dlg->SetPath(m_path);
    dkWaitUntil([&] { return dlg->GetPath() == m_path; }, 2000);
    return m_id;
}

int dkMessageRecorder::Enter(wxDialog* dialog)
{
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        m_messages.push_back(box->GetMessage());
        return wxID_OK;
    }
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
    char pattern[] = "/tmp/relayprober-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made ? wxString::FromUTF8(made) : wxString();
    if (!m_path.empty())
        wxSetWorkingDirectory(m_path);
}

dkTempWorkDir::~dkTempWorkDir()
{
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
    using CloseFunction = void (*)(void*);
    static const auto s_close = reinterpret_cast<CloseFunction>(dlsym(RTLD_DEFAULT, "gtk_window_close"));
    if (!s_close || !window || !window->GetHandle())
        return false;
    s_close(window->GetHandle());
    return true;
}
