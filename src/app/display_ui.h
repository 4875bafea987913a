#pragma once

#include <wx/app.h>

// An application object whose start survives a refused connection to the display: the
// toolkit's start is tried again, a bounded number of times, while the X server named
// by DISPLAY turns the connection away. Invisible when the first try works.
class dkDisplayApp : public wxApp
{
public:
    bool Initialize(int& argc, wxChar** argv) override;
};
