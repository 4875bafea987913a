#include "base/status_line_ui.h"

#include <wx/tooltip.h>

dkStatusLine::dkStatusLine(wxWindow* parent, wxWindowID id)
    : wxStaticText(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END)
{
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        UpdateToolTip();
        event.Skip();
    });
}

void dkStatusLine::SetLabel(const wxString& label)
{
    wxStaticText::SetLabel(label);
    UpdateToolTip();
}

bool dkStatusLine::IsCut() const
{
    return GetTextExtent(GetLabelText()).GetWidth() > GetClientSize().GetWidth();
}

void dkStatusLine::UpdateToolTip()
{
    const wxString tip = IsCut() ? GetLabelText() : wxString();
    if (tip == GetToolTipText())
        return;
    if (tip.empty())
        UnsetToolTip();
    else
        SetToolTip(tip);
}
