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
