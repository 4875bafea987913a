#pragma once

#include <wx/stattext.h>

// A one-line label for text that may be longer than the room it gets, such as a
// line naming a file: the toolkit cuts it at the end with "…" (whole characters,
// the label's text stays whole for GetLabel and screen readers), and while it is
// cut its tooltip holds all of it.
class dkStatusLine : public wxStaticText
{
public:
    dkStatusLine(wxWindow* parent, wxWindowID id);

    void SetLabel(const wxString& label) override;
    // Whether the text is wider than the label, so that the end shown is "…".
    bool IsCut() const;

private:
    void UpdateToolTip();
};
