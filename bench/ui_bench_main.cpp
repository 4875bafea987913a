// The benchmarks that need the program's windows. Run under an X server (the
// benchmark command starts a virtual one). "--smoke" runs each benchmark at its
// smallest size only; with --benchmark_min_time=0 that is one iteration each.

#include "ui_bench.h"

#include "app/app_ui.h"
#include "app/frame_ui.h"
#include "exchange/panel_ui.h"
#include "proxies/proxy_list_ui.h"
#include "bench_files.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

bool g_smoke = false;
std::string g_dir;
wxString g_lastMessage;

class dkBenchApp : public dkDisplayApp
{
public:
    bool OnInit() override
    {
        dkInitToolkit(this);
        return true;
    }
};

// Answers every modal dialog with OK without showing it, noting a message box's text.
class dkAnswerEveryDialog : public wxModalDialogHook
{
protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            g_lastMessage = box->GetMessage();
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

wxWindow* DirectChild(wxWindow* parent, int id)
{
    for (wxWindow* child : parent->GetChildren())
        if (child->GetId() == id)
            return child;
    return nullptr;
}

} // namespace

bool dkBenchSmoke()
{
    return g_smoke;
}

void dkBenchFlush()
{
    wxYield();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    wxTheApp->ProcessPendingEvents();
}

const std::string& dkBenchDir()
{
    return g_dir;
}

// The file of that name in the benchmark folder, made by make(n) on first use.
static std::string MadeFile(const std::string& name, int n, std::string (*make)(int))
{
    static std::map<std::string, std::string> made;
    auto found = made.find(name);
    if (found != made.end())
        return found->second;
    const std::string path = g_dir + "/" + name;
    dkBenchWriteFile(path, make(n));
    made[name] = path;
    return path;
}

std::string dkBenchListPath(int n)
{
    return MadeFile("list-" + std::to_string(n) + ".xml", n, dkBenchListFile);
}

std::string dkBenchTextListPath(int n)
{
    return MadeFile("list-" + std::to_string(n) + ".txt", n, dkBenchTextList);
}

wxString dkBenchLastMessage()
{
    return g_lastMessage;
}

dkBenchWindow::dkBenchWindow()
{
    m_frame = new dkFrame(APP_TITLE, wxDefaultPosition, wxSize(710, 500));
    m_frame->Show(true);
    g_mainFrame = m_frame;
    dkBenchFlush();
}

dkBenchWindow::~dkBenchWindow()
{
    g_mainFrame = nullptr;
    // Destroyed without the close event, so no "default.xml" is written.
    m_frame->Destroy();
    dkBenchFlush();
}

dkPanel* dkBenchWindow::Panel()
{
    return m_frame->GetPanel();
}

dkListCtrl* dkBenchWindow::List()
{
    return Panel()->GetList();
}

void dkBenchWindow::PressSend()
{
    wxWindow* button = DirectChild(Panel(), ID_SEND);
    wxCommandEvent click(wxEVT_BUTTON, ID_SEND);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    WaitForExchange();
}

void dkBenchWindow::ListCommand(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(List());
    List()->ProcessWindowEvent(event);
}

bool dkBenchWindow::ConnectTo(uint16_t port, const wxString& hostField)
{
    auto* connection = dynamic_cast<wxTextCtrl*>(DirectChild(Panel(), ID_CONNECTION));
    auto* host = dynamic_cast<wxTextCtrl*>(DirectChild(Panel(), ID_HOST));
    if (!connection || !host)
        return false;
    connection->SetValue(wxString::Format("127.0.0.1:%d", static_cast<int>(port)));
    host->SetValue(hostField);
    bool connected = false;
    Panel()->DoConnect([&connected](bool ok) { connected = ok; });
    WaitForExchange();
    return connected;
}

void dkBenchWindow::WaitForExchange()
{
    // The end of an exchange comes from the connection's thread as a pending event of
    // the panel: taken here as soon as it is queued, as the event loop would.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Panel()->IsExchanging() && std::chrono::steady_clock::now() < limit)
        wxTheApp->ProcessPendingEvents();
}

bool dkBenchWindow::SetHostField(const wxString& hostField)
{
    auto* host = dynamic_cast<wxTextCtrl*>(DirectChild(Panel(), ID_HOST));
    if (!host)
        return false;
    host->SetValue(hostField);
    return true;
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--smoke") == 0) {
            g_smoke = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    char pattern[] = "/tmp/relayprober-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        return 1;
    }
    g_dir = pattern;

    // Set before the toolkit starts, so that the reason a failed start gives is printed;
    // a start that works drops it, so it is set once more afterwards.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new dkBenchApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        fprintf(stderr, "cannot start the toolkit: is an X server running (DISPLAY)?\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return 1;
    }
    // The main window reads "default.xml" from the working directory: there is none here.
    wxSetWorkingDirectory(wxString::FromUTF8(g_dir));

    dkRegisterSendBenchmarks();
    dkRegisterListBenchmarks();
    dkRegisterDataBenchmarks();
    dkRegisterCheckBenchmarks();
    {
        dkAnswerEveryDialog answer;
        answer.Register();
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();

    wxSetWorkingDirectory("/");
    wxFileName::Rmdir(wxString::FromUTF8(g_dir), wxPATH_RMDIR_RECURSIVE);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
