// The program's own start-up (the same application object as relayprober) that ends
// as soon as the main window is shown and idle. "--dir PATH" makes PATH the working
// directory first, where the start-up reads "default.xml".

#include "idle_exit.h"

#include "app/app_ui.h"

#include <wx/utils.h>

class dkStartBenchApp : public dkApp
{
public:
    bool OnInit() override
    {
        for (int i = 1; i + 1 < argc; ++i)
            if (argv[i] == "--dir" && !wxSetWorkingDirectory(argv[i + 1]))
                return false;
        if (!dkApp::OnInit())
            return false;
        dkExitWhenIdle(this);
        return true;
    }
};

wxIMPLEMENT_APP(dkStartBenchApp);
