// The floor for the start-up and memory benchmarks: a minimal toolkit program that
// shows one empty frame of the main window's size and ends once it is shown and idle.
// Two additions measure what parts of the program cost on their own:
//   --list         the frame holds one report-style list control with five columns
//   --parse FILE   FILE is first read into an XML document with the toolkit's
//                  reader, which is kept, as the program keeps the list file it read

#include "idle_exit.h"

#include "app/display_ui.h"

#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/xml/xml.h>

#include <cstdio>
#include <memory>

class dkFloorApp : public dkDisplayApp
{
public:
    bool OnInit() override
    {
        bool list = false;
        for (int i = 1; i < argc; ++i) {
            if (argv[i] == "--list")
                list = true;
            if (argv[i] == "--parse" && i + 1 < argc && !m_document.Load(argv[i + 1])) {
                fprintf(stderr, "cannot parse %s\n", static_cast<const char*>(argv[i + 1].utf8_str()));
                return false;
            }
        }
        auto* frame = new wxFrame(nullptr, wxID_ANY, "floor", wxDefaultPosition, wxSize(710, 500));
        if (list) {
            auto* control = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
            for (const char* title : {"IP-number", "Port", "Name", "Timeout", "K. alive"})
                control->AppendColumn(title);
        }
        frame->Show(true);
        dkExitWhenIdle(this);
        return true;
    }

private:
    wxXmlDocument m_document;
};

wxIMPLEMENT_APP(dkFloorApp);
