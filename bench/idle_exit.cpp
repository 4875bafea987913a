#include "idle_exit.h"

#include <wx/timer.h>
#include <wx/window.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

void dkExitWhenIdle(wxApp* app)
{
    bool printPeak = false;
    for (int i = 1; i < app->argc; ++i)
        if (app->argv[i] == "--peak-rss")
            printPeak = true;
    app->Bind(wxEVT_IDLE, [app, printPeak](wxIdleEvent& event) {
        event.Skip();
        wxWindow* top = app->GetTopWindow();
        if (!top || !top->IsShownOnScreen())
            return;
        if (printPeak)
            printf("peak_rss_kb %ld\n", PeakRssKb());
        fflush(stdout);
        _exit(0);
    });
    auto* watchdog = new wxTimer;
    watchdog->Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        fprintf(stderr, "the window did not become idle within a minute\n");
        _exit(2);
    });
    watchdog->StartOnce(60000);
}
