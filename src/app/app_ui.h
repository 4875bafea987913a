#pragma once

#include "app/display_ui.h"

// The application object: starts the toolkit and opens the main window.
class dkApp : public dkDisplayApp
{
public:
    bool OnInit() override;
};

// Toolkit options, handlers and names the program sets before any window exists.
void dkInitToolkit(wxApp* app);

// Release builds: the toolkit's assertions (its own consistency checks) are written
// to standard error, one line each, and the program goes on. A user can do nothing
// with the toolkit's assertion dialog, which also blocks the window until answered.
void dkReportAssertsOnStderr();
