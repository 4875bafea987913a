#include "request/settings.h"

#include "exchange/panel_ui.h"

#include <wx/filedlg.h>
#include <wx/filefn.h>

namespace {

const char* const SETTINGS_WILDCARD = "Text files (*.txt)|*.txt";

} // namespace

void dkSettings::Save()
{
    wxFileDialog dialog(m_Owner, "Save file", wxGetCwd(), "settings.txt", SETTINGS_WILDCARD, wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK)
        return;
    // A failed write is reported by the toolkit's log; the old file stays as it was.
    SaveTo(dialog.GetPath());
}

bool dkSettings::Load()
{
    wxFileDialog dialog(m_Owner, "Load file", "", "quote.txt", SETTINGS_WILDCARD, wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    return LoadFrom(dialog.GetPath());
}
