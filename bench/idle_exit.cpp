/*
 * An idle handler and a one-shot timer compete to end the process, with status 0 and status 2
 * respectively.
 */
#include "idle_exit.h"

#include <wx/timer.h>
#include <wx/window.h>

#include <cstdio>
#include <cstring>
#include "bench_files.h"

#include <fstream>
#include <string>
#include <unistd.h>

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
            printf("peak_rss_kb %ld\n", dkPeakRssKb());
        // _exit does not flush stdio, so a peak line bound for a pipe would be lost.
        fflush(stdout);
        _exit(0);
    });
    // On the heap because destroying a wxTimer stops it.
    auto* watchdog = new wxTimer;
    watchdog->Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        fprintf(stderr, "the window did not become idle within a minute\n");
        _exit(2);
    });
    watchdog->StartOnce(60000);
}
