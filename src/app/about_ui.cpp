#include "app/about_ui.h"

#include "base/version.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

// The dialog keeps its fixed size, so every line must fit 150 pixels.
const char* const ABOUT_TEXT =
    "kalvor relayprober\n"
    "Version " RELAYPROBER_VERSION "\n"
    "by relayprober team\n"
    "tests HTTP proxies";

} // namespace

void dkShowAboutBox(wxWindow* parent)
{
    wxDialog dialog(parent, wxID_ANY, "kalvor relayprober info", wxDefaultPosition, wxSize(150, 130),
                    wxDEFAULT_DIALOG_STYLE, "dialog");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(5, 5);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, ABOUT_TEXT, wxDefaultPosition, wxDefaultSize, 0, "staticText"),
               0, wxALIGN_CENTER);
    sizer->Add(5, 5);
    // With the id wxID_OK, wxDialog ends the modal loop itself, so no handler is bound.
    sizer->Add(new wxButton(&dialog, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"),
               0, wxALIGN_CENTER);
    // The dialog takes over the sizer and already owns both controls; its destructor frees them.
    dialog.SetSizer(sizer, true);
    dialog.ShowModal();
}
