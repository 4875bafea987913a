#pragma once

#include <wx/app.h>

// For the start-up and memory benchmarks, which time whole processes: once the top
// window is on the screen and the event loop has run dry, the process ends at once
// (nothing is saved, nothing torn down). "--peak-rss" prints the peak resident memory
// in kB first. A start that takes more than a minute ends the process with status 2.
void dkExitWhenIdle(wxApp* app);
