#pragma once

#include <wx/menu.h>

// A menu entry without help text. The toolkit gives the stock commands (About, Exit)
// a help text of their own and puts it back when SetHelp is given an empty one.
class dkPlainMenuItem : public wxMenuItem
{
public:
    dkPlainMenuItem(wxMenu* menu, int id, const wxString& label) : wxMenuItem(menu, id, label) { m_help.clear(); }
};
